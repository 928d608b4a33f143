-- A role, a user and grants for the dump, and the empty database it is
-- run back into.
CREATE LOGIN e2e_files_l WITH PASSWORD = 'Secret-9'
GO
USE e2e_files
CREATE ROLE loaders
CREATE USER e2e_files_u FOR LOGIN e2e_files_l
ALTER ROLE loaders ADD MEMBER e2e_files_u
GO
USE e2e_files
CREATE INDEX i_v ON dst (v)
GRANT SELECT, INSERT ON src TO loaders
DENY DELETE ON dst TO e2e_files_u
GO
CREATE DATABASE e2e_copy
GO
