-- IF/ELSE, WHILE with BREAK and CONTINUE, GOTO and labels, RETURN.
DECLARE @i INT = 0
DECLARE @s VARCHAR(50) = ''
WHILE @i < 10
BEGIN
  SET @i = @i + 1
  IF @i % 2 = 0 CONTINUE
  IF @i > 7 BREAK
  SET @s = @s + CAST(@i AS VARCHAR(2)) + ','
END
PRINT @s, @i
IF @i = 9 PRINT 'nine' ELSE PRINT 'not nine'
IF NULL = NULL PRINT 'null equals null' ELSE PRINT 'unknown is not true'
GOTO skip
PRINT 'skipped'
skip:
PRINT 'after label'
GO
PRINT 'returning'
RETURN 7
PRINT 'not printed'
GO
DECLARE @t TABLE (k INT, v VARCHAR(10))
INSERT INTO @t VALUES (1, 'a'), (2, 'b')
SELECT k, v FROM @t WHERE k > 1
GO
