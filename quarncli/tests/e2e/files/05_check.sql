-- The copy has the tables, keys and identities of the original.
USE e2e_copy
INSERT INTO src (v) VALUES ('copied')
INSERT INTO dst (v) VALUES ('a')
SELECT id, v FROM src
SELECT id, v FROM dst
GO
DUMP DATABASE e2e_copy WITH DDL_ONLY TO 'e2e_copy.sql'
GO
