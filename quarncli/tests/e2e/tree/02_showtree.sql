-- The tree of each batch comes before what the batch sends.
USE e2e_tree
SELECT id, name FROM items WHERE id > 1
GO
DECLARE @n INT = 2
IF @n > 1 PRINT 'big' ELSE PRINT 'small'
GO
