PRINT 'not reached: the byte-order mark is sent as it is, and the server refuses it'
GO
PRINT 'never sent'
GO
