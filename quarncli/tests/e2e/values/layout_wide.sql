-- The same rows with a width limit of 0 (VARCHAR columns one character
-- wide, VARBINARY four) and more fraction digits than there are.
USE e2e_values
SELECT id, v, bin, t, dt FROM shapes ORDER BY id
GO
