-- The other session ends its script, and its connection, with its
-- transaction still open: the server abandons the change and releases its
-- locks, so this reader gets the table and the row as it was.
USE e2e_tx
SELECT id, v FROM held
GO
