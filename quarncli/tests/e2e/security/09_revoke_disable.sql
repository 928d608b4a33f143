USE e2e_sec
REVOKE SELECT ON notes FROM writers
ALTER LOGIN e2e_ann DISABLE
GO
USE e2e_sec
SELECT id, txt FROM notes
GO
