PRINT 'before quit'
GO
QUIT
PRINT 'never sent'
GO
