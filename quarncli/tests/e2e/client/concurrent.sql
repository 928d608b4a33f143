PRINT 'concurrent task'
