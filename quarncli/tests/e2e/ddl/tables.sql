-- Tables and indexes: create, use, change, drop; the catalogue's refusals.
CREATE DATABASE e2e_ddl
GO
USE e2e_ddl
CREATE TABLE items (id INT IDENTITY(1,1) NOT NULL PRIMARY KEY, name VARCHAR(20) NOT NULL, qty INT)
CREATE INDEX ix_items_name ON items (name)
GO
USE e2e_ddl
INSERT INTO items (name) VALUES ('bolt'), ('nut')
INSERT INTO items (name, qty) VALUES ('gear', 4)
PRINT @@IDENTITY, @@ROWCOUNT
SELECT id, name, qty FROM items WHERE name = 'nut'
GO
USE e2e_ddl
ALTER TABLE items ADD CONSTRAINT uq_items_name UNIQUE (name)
GO
USE e2e_ddl
INSERT INTO items (name) VALUES ('bolt')
GO
USE e2e_ddl
INSERT INTO items (name) VALUES (NULL)
GO
USE e2e_ddl
CREATE TABLE items (x INT)
GO
CREATE DATABASE e2e_ddl
GO
USE e2e_ddl
DROP INDEX ix_items_name ON items
DROP TABLE items
GO
USE e2e_ddl
DROP TABLE items
GO
USE e2e_ddl
SELECT * FROM items
GO
PRINT 'not sent: the session has ended'
GO
