-- Tables: names, file paths and indexes, creation scripts, permissions;
-- a name lists the tables it begins, with "-" only itself.
USE sw_shop
SHOW TABLES
GO
USE sw_shop
SHOW ID TABLES
GO
USE sw_shop
SHOW SQL TABLES
GO
USE sw_shop
SHOW PERM TABLES
GO
USE sw_shop
SHOW SQL PERM TABLES
GO
USE sw_shop
SHOW TEMPLATE = '{{.database_name}}.{{.schema_name}}.{{.table_name}} #{{.table_id}}' ALL TABLES
GO
USE sw_shop
SHOW TABLE items
GO
USE sw_shop
SHOW TABLE o
GO
USE sw_shop
SHOW TABLE o -
GO
USE sw_shop
SHOW TABLE nosuch
GO
SHOW ALL TABLES LIKE '%S'
GO
USE sw_shop
SHOW TEMPLATE = '{{if eq .table_name "orders"}}{{.table_name}}{{end}}' TABLES
GO
