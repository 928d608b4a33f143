-- Users and roles of one database and of all; nested roles; permissions
-- under each principal; the membership script after the statements.
USE sw_shop
SHOW USERS
GO
USE sw_shop
SHOW ID USERS
GO
USE sw_shop
SHOW SQL USERS
GO
USE sw_shop
SHOW ROLES
GO
USE sw_shop
SHOW SQL ROLES
GO
USE sw_shop
SHOW PERM USERS
GO
USE sw_shop
SHOW TEMPLATE = '{{.UR}} {{.database_name}}.{{if eq .UR "USER"}}{{.user_name}} ({{.login_name}}){{else}}{{.role_name}}{{end}} [{{join .member_of ", "}}]' USERS
GO
USE sw_shop
SHOW TEMPLATE = '{{range .member_of}}ALTER ROLE [{{.}}] ADD MEMBER [{{$.role_name}}];{{println}}{{end}}' ROLES
GO
SHOW ALL USERS LIKE 'a%'
GO
USE sw_shop
SHOW USER zed
GO
