-- An error raised while the batch is compiled ends the session (state
-- 127): the client sends nothing more from this file, and exits with 0.
PRINT 'first batch'
GO
SELECT FROM nowhere
GO
PRINT 'never sent'
GO
