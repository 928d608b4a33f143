-- sa makes a database with a table, and a login whose default database
-- it is, but no user in it yet.
CREATE DATABASE e2e_sec
GO
CREATE LOGIN e2e_ann WITH PASSWORD = 'ann-pw-123', DEFAULT_DATABASE = e2e_sec
GO
USE e2e_sec
CREATE TABLE notes (id INT NOT NULL PRIMARY KEY, txt VARCHAR(12))
GO
USE e2e_sec
INSERT INTO notes VALUES (1, 'first'), (2, 'second')
GO
