-- Logins: sa first, the others by name under the server's collation; a
-- name beyond ASCII lines up; the scripts carry the placeholder password
-- and leave every re-created login disabled.
SHOW LOGINS
GO
SHOW ID LOGINS
GO
SHOW SQL LOGINS
GO
SHOW TEMPLATE = '{{.login_name}} {{.login_id}} {{.default_database_name}}{{if .disabled}} off{{end}}' LOGINS LIKE 'SW_%'
GO
SHOW LOGIN sw_ann
GO
SHOW LOGIN nobody
GO
