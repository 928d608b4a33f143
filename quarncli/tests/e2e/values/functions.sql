-- Operators and built-in functions, printed as plain text (PRINT of
-- several values joins their texts with one blank).
PRINT 7 + 5, 7 - 5, 7 * 5, 7 / 2, 7 % 3, -7 / 2
PRINT CAST(7 AS FLOAT) / 2, 1e0 / 3, POWER(2, 10), ABS(-12), SQRT(16e0)
PRINT UPPER('abc'), LOWER('ÀBC'), LEN('hello  '), LEFT('abcdef', 2), RIGHT('abcdef', 3), SUBSTRING('abcdef', 2, 3)
PRINT REPLACE('a-b-c', '-', '+'), LTRIM('  x'), RTRIM('y  ') + '|', CHARINDEX('c', 'abcabc'), REPLICATE('ab', 3)
PRINT 'a' + NULL, ISNULL(NULL, 'd'), COALESCE(NULL, NULL, 3), IIF(1 < 2, 'yes', 'no'), CHOOSE(2, 'x', 'y', 'z'), NULLIF(1, 1)
PRINT CAST('2024-02-28' AS DATE), DATEADD(day, 2, CAST('2024-02-28' AS DATE)), DATEDIFF(day, CAST('2024-01-01' AS DATE), CAST('2024-03-01' AS DATE))
PRINT YEAR(CAST('2024-02-28' AS DATE)), MONTH(CAST('2024-02-28' AS DATE)), DAY(CAST('2024-02-28' AS DATE))
PRINT CAST('2024-02-28 13:45:10.25' AS DATETIME), CAST('13:45:10' AS TIME)
PRINT CAST(12.345 AS NUMERIC(10,2)), CAST(2.9 AS INT), 0x00ff, CAST(1 AS BIT), CAST(3 AS MONEY)
PRINT 1.25 + 1.25, 'a' LIKE 'A%', 'abc' = 'ABC', 3 BETWEEN 1 AND 5, 2 IN (1, 2, 3)
PRINT CASE WHEN 1 = 2 THEN 'one' WHEN 2 = 2 THEN 'two' ELSE 'else' END
PRINT CONVERT(VARCHAR(10), CAST('2024-02-28' AS DATE), 103), FORMAT(1234567, '#,##0'), FORMAT(1234.5, '#,##0.00', 'de-DE')
PRINT 1e0 * 1234567, 0.00001e0, 123456.7e0
PRINT NULL
GO
-- Arithmetic errors are values: the statement that meets one fails.
PRINT 'before'
PRINT 1 / 0
PRINT 'not reached'
GO
