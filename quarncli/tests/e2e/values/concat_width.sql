-- CONCAT is typed as the sum of its arguments' lengths, at most 8000,
-- plus 2: REPLICATE's result is a VARCHAR(8000), so this column is a
-- VARCHAR(8002), which the client takes.
SELECT CONCAT(REPLICATE('q', 9), 1) AS c
GO
SELECT LEN(CONCAT(REPLICATE('q', 9), 1)) AS n
GO
