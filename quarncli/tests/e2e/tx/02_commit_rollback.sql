-- ROLLBACK undoes, COMMIT keeps, a transaction spans batches, and an
-- error abandons the open transaction.
USE e2e_tx
SET NOCOUNT ON
BEGIN TRANSACTION
UPDATE acct SET bal = bal - 30 WHERE id = 1
UPDATE acct SET bal = bal + 30 WHERE id = 2
PRINT @@TRANCOUNT
ROLLBACK TRANSACTION
PRINT @@TRANCOUNT
SELECT id, bal FROM acct ORDER BY id
GO
USE e2e_tx
BEGIN TRANSACTION
UPDATE acct SET bal = bal - 30 WHERE id = 1
GO
USE e2e_tx
UPDATE acct SET bal = bal + 30 WHERE id = 2
PRINT @@TRANCOUNT
COMMIT TRANSACTION
SELECT id, bal FROM acct ORDER BY id
GO
USE e2e_tx
BEGIN TRANSACTION
UPDATE acct SET bal = 0 WHERE id = 1
PRINT 1 / 0
GO
USE e2e_tx
PRINT @@TRANCOUNT
SELECT id, bal FROM acct ORDER BY id
GO
COMMIT TRANSACTION
GO
