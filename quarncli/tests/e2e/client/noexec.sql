-- With -noexec batches are compiled and checked, not run.
PRINT 'compiled, not run'
GO
SELECT id FROM nosuch_table
GO
