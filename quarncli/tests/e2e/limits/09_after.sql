-- The server answers after the last refusal.
PRINT 1
GO
