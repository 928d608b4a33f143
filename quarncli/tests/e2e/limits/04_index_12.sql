PRINT 1
GO
-- An index of twelve columns.
USE e2e_limits
CREATE INDEX ix_twelve ON wide (c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, c12)
GO
PRINT 'never sent'
GO
