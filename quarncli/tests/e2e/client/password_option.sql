-- A password on the command line still works, with a warning.
PRINT 'logged in'
