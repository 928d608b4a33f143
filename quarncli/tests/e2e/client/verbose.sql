-- Verbose lines on standard error; the password is never among them.
PRINT 'logged in'
