USE e2e_sec
DENY SELECT ON notes TO writers
GO
