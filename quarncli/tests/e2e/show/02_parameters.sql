-- Server parameters in the four output types, a pattern, a name, a name
-- that no parameter bears, and a template that fails.  (The server name
-- holds the host's name: the patterns leave it out.)
SHOW PARAMETERS LIKE 'server_[a-r]%'
GO
SHOW ID PARAMETERS LIKE 'server_lock%'
GO
SHOW SQL PARAMS LIKE 'SERVER_[A-R]%'
GO
SHOW SQL PARAMS LIKE 'SERVER_[T-Z]%'
GO
SHOW PARAMETER server_quoted_identifier
GO
SHOW TEMPLATE = '{{.parameter_name}}={{.parameter_value}} #{{printf "%d" .parameter_id}} 100%d' PARAMETERS LIKE 'server_logging%'
GO
SHOW PARAMETER no_such_parameter
GO
SHOW TEMPLATE = '{{.parameter_name}}{{.no_such_key}}' PARAMETERS
GO
SHOW TEMPLATE = '{{.parameter_name' PARAMETERS
GO
