-- What the two holding sessions left: one committed, one rolled back.
USE e2e_tx
SELECT h.v AS held_v, b.v AS busy_v FROM held h INNER JOIN busy b ON b.id = h.id
GO
