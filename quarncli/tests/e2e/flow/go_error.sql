PRINT 'runs'
GO
PRINT 'never'
GO x
PRINT 'never either'
