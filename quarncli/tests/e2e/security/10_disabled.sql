PRINT 'not reached'
GO
