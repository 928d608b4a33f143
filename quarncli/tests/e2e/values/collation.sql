-- Collations: the server default en_ci_ai groups and compares without case
-- and accents; a column in en_cs_as orders small letters first.  Data
-- changes of the key, INSERT from the same table, text functions on
-- characters beyond ASCII.
CREATE DATABASE e2e_coll
GO
USE e2e_coll
CREATE TABLE w (id INT NOT NULL PRIMARY KEY, s VARCHAR(10))
CREATE TABLE c (s VARCHAR(10) COLLATE en_cs_as NOT NULL PRIMARY KEY)
GO
USE e2e_coll
INSERT INTO w VALUES (1, 'apple'), (2, 'Apple'), (3, 'APPLE'), (4, 'éclair'), (5, 'eclair'), (6, 'Zebra'), (7, 'zoo')
INSERT INTO c VALUES ('a'), ('A'), ('b')
GO
USE e2e_coll
SELECT s, COUNT(*) AS n FROM w GROUP BY s ORDER BY s
SELECT id, s FROM w ORDER BY s, id
SELECT COUNT(*) AS n FROM w WHERE s = 'ECLAIR'
SELECT s FROM c ORDER BY s
UPDATE w SET id = id + 100 WHERE id > 5
INSERT INTO w SELECT id + 1000, s FROM w WHERE id < 3
SELECT id, s FROM w ORDER BY id
PRINT LEN('日本語'), UPPER('straße'), SUBSTRING('日本語テキスト', 2, 3), LEFT('é', 1), CHARINDEX('本', '日本語')
GO
