PRINT 'the byte-order mark is dropped'
GO
PRINT 'second batch'
GO
