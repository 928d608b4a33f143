-- Severity 100 at run time ends the batch; the session and the script go
-- on with the next batch.
DECLARE @s VARCHAR(5) = 'abc'
PRINT 'before'
PRINT CAST(@s AS INT)
PRINT 'not reached'
GO
THROW 50001, 'custom failure', 1
GO
PRINT 'next batch runs'
GO
