PRINT 'hello'
