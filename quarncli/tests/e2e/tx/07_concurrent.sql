-- Four sessions at once (the client's concurrent mode, one connection per
-- file): each inserts 50 rows, one autocommit batch per row, into the same
-- table.  08_tally.sql counts them.
USE e2e_tx
SET NOCOUNT ON
INSERT INTO tally (w) VALUES (0)
GO 50
