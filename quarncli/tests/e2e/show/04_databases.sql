-- Databases: system databases first, then by name; owners; scripts apart.
SHOW DATABASES
GO
SHOW ID DBS
GO
SHOW SQL DATABASES
GO
SHOW TEMPLATE = '{{.database_name}}: {{.database_owner}} {{.database_status}} {{.database_mode}} {{.database_access}}' DBS
GO
SHOW DATABASE sw_hr
GO
SHOW DATABASE sw_nowhere
GO
