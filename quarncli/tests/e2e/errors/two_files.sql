-- Run before throw_127.sql on one session (see the .args file): that file
-- ends the session, so the next file meets a closed connection and the
-- run ends with a fatal message.
PRINT 'first file'
GO
