-- Every row of the four concurrent writers, each with its own IDENTITY.
USE e2e_tx
SELECT w, COUNT(*) AS n FROM tally GROUP BY w ORDER BY w
SELECT COUNT(*) AS n, MIN(id) AS lo, MAX(id) AS hi FROM tally
GO
