PRINT 1
GO
-- Twelve ORDER BY items.
DECLARE @t TABLE (a INT)
INSERT INTO @t VALUES (1)
SELECT a FROM @t ORDER BY a, a, a, a, a, a, a, a, a, a, a, a
GO
PRINT 'never sent'
GO
