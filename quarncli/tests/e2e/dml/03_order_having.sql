-- ORDER BY names matched to the select list by the column they are bound
-- to; HAVING terms matched under the conversions that typing adds, and AVG
-- (a SUM divided by a COUNT) matched whole.
CREATE DATABASE e2e_order
GO
USE e2e_order
CREATE TABLE g (id INT NOT NULL PRIMARY KEY, a INT NOT NULL)
CREATE TABLE t3 (id INT NOT NULL PRIMARY KEY, a INT NOT NULL, b VARCHAR(4) NOT NULL)
CREATE TABLE s (id INT NOT NULL PRIMARY KEY, k INT NOT NULL, x INT NOT NULL)
GO
USE e2e_order
INSERT INTO g VALUES (1, 30), (2, 10), (3, 20)
INSERT INTO t3 VALUES (1, 2, 'x'), (2, 3, 'y'), (3, 1, 'z')
INSERT INTO s VALUES (1, 1, 100), (2, 1, 200), (3, 2, 300), (4, 3, 1), (5, 3, 2), (6, 3, 4)
GO
USE e2e_order
SELECT g.a, t3.a, t3.b FROM g JOIN t3 ON g.id = t3.id ORDER BY t3.a
SELECT g.a, t3.a, t3.b FROM g JOIN t3 ON g.id = t3.id ORDER BY g.a
SELECT t3.b, g.a, t3.a FROM g JOIN t3 ON g.id = t3.id ORDER BY t3.a, g.a
SELECT g.a AS ga, t3.a AS ta FROM g JOIN t3 ON g.id = t3.id ORDER BY ta
SELECT b AS a, id FROM t3 ORDER BY a
SELECT a FROM g UNION ALL SELECT a FROM t3 ORDER BY a
GO
USE e2e_order
SELECT k, SUM(x) AS total FROM s GROUP BY k HAVING SUM(x) > 250.5 ORDER BY k
SELECT k, COUNT(*) AS n FROM s GROUP BY k HAVING COUNT(*) > 1.5 ORDER BY k
SELECT k, AVG(x) AS mean FROM s GROUP BY k HAVING AVG(x) > 2 ORDER BY k
SELECT k, SUM(x) AS total, COUNT(x) AS n FROM s GROUP BY k HAVING AVG(x) < 200 ORDER BY k
SELECT k, AVG(x) AS mean FROM s GROUP BY k HAVING AVG(x) > 2.5 AND k < 2.5 ORDER BY k
GO
