-- The same rows with a width limit of 3, no fraction digits, NULL shown
-- as "-", and PRINT of several values in column-aligned mode.
USE e2e_values
SELECT id AS identifier, v, bin, t, dt, b FROM shapes ORDER BY id
PRINT 1, 'abcdef', CAST(NULL AS INT)
GO
