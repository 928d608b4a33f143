PRINT 1
GO
-- ORDER BY a column bound to t3.a, which the select list does not hold.
USE e2e_limits
SELECT g.a, t3.b FROM g JOIN t3 ON g.id = t3.id ORDER BY t3.a
GO
PRINT 'never sent'
GO
