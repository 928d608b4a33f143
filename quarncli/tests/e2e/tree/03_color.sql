-- The short switch, with errors in colour: the tree, then the error.
DECLARE @z INT = 0
PRINT 10 / @z
GO
