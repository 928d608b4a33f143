-- The small fixed catalogue the listings of this area show: two databases,
-- logins enabled and disabled (one with a name beyond ASCII), users,
-- nested roles, grants and denies, tables with keys and indexes, and a
-- table whose quoted name holds what a script must not let loose.
CREATE DATABASE sw_shop
GO
CREATE DATABASE sw_hr
GO
CREATE LOGIN sw_ann WITH PASSWORD = 'ann-pw-123', DEFAULT_DATABASE = sw_shop
CREATE LOGIN sw_bob WITH PASSWORD = 'bob-pw-123', DEFAULT_DATABASE = sw_hr
CREATE LOGIN [sw_émile] WITH PASSWORD = 'emile-pw-1', DEFAULT_DATABASE = sw_shop
CREATE LOGIN sw_zed WITH PASSWORD = 'zed-pw-123'
CREATE LOGIN sw_plain WITH PASSWORD = 'plain-pw-1', DEFAULT_DATABASE = sw_shop
GO
ALTER LOGIN sw_zed DISABLE
GO
ALTER AUTHORIZATION ON DATABASE::sw_hr TO sw_bob
GO
USE sw_shop
CREATE USER ann FOR LOGIN sw_ann
CREATE USER [émile] FOR LOGIN [sw_émile]
CREATE USER zed FOR LOGIN sw_zed
CREATE USER plain FOR LOGIN sw_plain
CREATE ROLE clerks
CREATE ROLE buyers
CREATE ROLE audit
ALTER ROLE clerks ADD MEMBER ann
ALTER ROLE buyers ADD MEMBER clerks
ALTER ROLE audit ADD MEMBER ann
ALTER ROLE audit ADD MEMBER [émile]
GO
USE sw_shop
CREATE TABLE items (id INT IDENTITY(1,1) NOT NULL PRIMARY KEY, name VARCHAR(20) NOT NULL,
  note VARCHAR(30) COLLATE en_cs_as NULL, code CHAR(10), a_rather_long_column_name INT)
CREATE INDEX ix_items_name ON items (name, note)
ALTER TABLE items ADD CONSTRAINT uq_items_code UNIQUE (code)
CREATE TABLE orders (qty INT, item_id INT NOT NULL)
CREATE TABLE [odd; name -- %d */ é] ([col; --] INT NOT NULL)
GO
USE sw_shop
GRANT SELECT, INSERT ON items TO clerks
DENY DELETE ON items TO ann
GRANT SELECT ON orders TO public
GRANT UPDATE ON orders TO ann
DENY SELECT, UPDATE ON orders TO zed
GRANT SELECT ON [odd; name -- %d */ é] TO [émile]
GO
USE sw_hr
CREATE USER ann FOR LOGIN sw_ann
GO
USE sw_hr
CREATE TABLE staff (id INT NOT NULL, name VARCHAR(30))
GO
USE sw_hr
GRANT SELECT ON staff TO ann
GO
PRINT 'ready'
GO
