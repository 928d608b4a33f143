-- USE of a database that does not exist: severity 101, the session ends.
PRINT 'before'
USE nosuchdb
PRINT 'not reached'
GO
PRINT 'never sent'
GO
