-- THROW with state 127 ends the session too.
THROW 50002, 'ending the session', 127
GO
PRINT 'never sent'
GO
