PRINT 1
GO
-- AVG in HAVING needs its SUM and COUNT among the select list's aggregates.
USE e2e_limits
SELECT id, SUM(a) AS total FROM g GROUP BY id HAVING AVG(a) > 2
GO
PRINT 'never sent'
GO
