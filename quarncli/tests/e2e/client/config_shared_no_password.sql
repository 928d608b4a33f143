-- A configuration file without a password may be readable by others;
-- the password comes from QUARN_PASSWORD.
PRINT 'logged in'
SELECT CAST('abcdef' AS VARCHAR(10)) AS v
