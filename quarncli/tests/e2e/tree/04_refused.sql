-- A batch that the permission checks refuse shows no tree; the next one,
-- which needs no right, shows its tree.
SELECT id FROM items
GO
PRINT 'allowed'
GO
