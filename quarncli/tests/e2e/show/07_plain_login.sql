-- A login that owns no database lists nothing of the catalogue, nor the
-- locks; the collation and language tables are everybody's.
SHOW LOGINS
GO
SHOW TABLES
GO
SHOW LOCKS
GO
SHOW PARAMETER server_workers_max
GO
