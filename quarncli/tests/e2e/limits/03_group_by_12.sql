PRINT 1
GO
-- Twelve GROUP BY expressions.
DECLARE @t TABLE (a INT)
SELECT a FROM @t GROUP BY a, a, a, a, a, a, a, a, a, a, a, a
GO
PRINT 'never sent'
GO
