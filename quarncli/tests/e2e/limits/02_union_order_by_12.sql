PRINT 1
GO
-- Twelve ORDER BY items after a UNION ALL.
DECLARE @t TABLE (a INT)
SELECT a FROM @t UNION ALL SELECT a FROM @t ORDER BY a, a, a, a, a, a, a, a, a, a, a, a
GO
PRINT 'never sent'
GO
