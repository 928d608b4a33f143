-- The owner of one database may list the catalogue, every database's
-- tables included, but not the locks or the workers.
SHOW PARAMETER server_workers_max
GO
SHOW ALL TABLES
GO
SHOW LOCKS
GO
SHOW WORKERS
GO
