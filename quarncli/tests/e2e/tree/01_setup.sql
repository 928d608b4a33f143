-- sa makes a database with a table, and a login with a user there that
-- has no right on the table.
CREATE DATABASE e2e_tree
GO
CREATE LOGIN e2e_tom WITH PASSWORD = 'tom-pw-123', DEFAULT_DATABASE = e2e_tree
GO
USE e2e_tree
CREATE TABLE items (id INT NOT NULL PRIMARY KEY, name VARCHAR(10))
GO
USE e2e_tree
CREATE USER tom FOR LOGIN e2e_tom
GO
USE e2e_tree
INSERT INTO items VALUES (1, 'one'), (2, 'two')
GO
