-- Another session holds the row's table in an open transaction: this
-- reader waits for its locks and then sees the committed change.
USE e2e_tx
SELECT id, v FROM held
GO
