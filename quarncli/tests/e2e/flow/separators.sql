PRINT 'once'
GO
PRINT 'three times'
GO 3
PRINT 'never'
GO 0
go
PRINT 'lower-case go, blanks before'
   GO  -- a comment after GO
PRINT 'GO inside /* a comment
GO
*/ and a string ''
GO
'' stays in the batch'
GO
EXIT(5)
PRINT 'never sent'
GO
