USE e2e_sec
GRANT SELECT ON notes TO ann
GRANT INSERT ON notes TO writers
ALTER ROLE writers ADD MEMBER ann
GO
