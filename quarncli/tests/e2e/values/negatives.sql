-- Negative literals of every kind, and negation, ABS, CEILING and FLOOR
-- over the widest decimals: the result type holds every value of the
-- operand's type.
PRINT -1.5e0, ROUND(-2.5e0, 0), CAST(-0e0 AS BIT), -1e0 * 3, -2.5, -7
SELECT -1.5e0 AS f, -1.25e-3 AS small, CAST(-2e0 AS INT) AS i
DECLARE @n NUMERIC(34,2) = 12345678901234567890123456789012.34
SELECT -@n AS neg, ABS(-@n) AS a
SELECT CEILING(@n) AS c, FLOOR(-@n) AS fl, -(-@n) AS twice
DECLARE @m NUMERIC(34,10) = -123456789012345678901234.0123456789
SELECT -@m AS neg10
GO
PRINT 1
GO
