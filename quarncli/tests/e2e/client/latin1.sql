-- A script written in ISO-8859-1
PRINT 'café'
