PRINT 'not reached'
