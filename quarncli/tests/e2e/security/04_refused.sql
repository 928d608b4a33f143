-- A user without any permission on the table: refused, the session goes on.
SELECT id, txt FROM notes
GO
PRINT 'still here', DB_NAME(), USER_NAME(), SUSER_NAME()
GO
