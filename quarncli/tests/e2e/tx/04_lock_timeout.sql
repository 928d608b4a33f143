-- The other session keeps its transaction open longer than a lock may
-- wait (25 ticks of 200 ms here): the batch fails and the session ends.
USE e2e_tx
SELECT id, v FROM busy
GO
PRINT 'not sent'
GO
