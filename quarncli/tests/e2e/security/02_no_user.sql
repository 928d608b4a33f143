-- The login has no user in its default database yet.
PRINT 'not reached'
GO
PRINT 'not sent'
GO
