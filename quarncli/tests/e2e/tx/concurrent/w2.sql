-- One of the concurrent writers of 07_concurrent.sql
USE e2e_tx
SET NOCOUNT ON
INSERT INTO tally (w) VALUES (2)
GO 50
