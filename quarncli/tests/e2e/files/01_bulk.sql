-- BULK EXPORT then BULK INSERT through the server, in its bulk directory:
-- the rows come back whole, NULL and the empty text apart; a failing row
-- loads nothing and names its line.
CREATE DATABASE e2e_files
GO
USE e2e_files
CREATE TABLE src (id INT NOT NULL IDENTITY, v VARCHAR(10), n NUMERIC(10,2), d DATETIME, f FLOAT)
CREATE TABLE dst (id INT NOT NULL IDENTITY, v VARCHAR(10), n NUMERIC(10,2), d DATETIME, f FLOAT)
GO
USE e2e_files
INSERT INTO src (v, n, d, f) VALUES ('été', 1.50, '2024-01-02 03:04:05.5', 0.1), (NULL, NULL, NULL, NULL), ('', -2, '2000-02-29', 1E300)
GO
BULK EXPORT e2e_files..src TO 'e2e_src.txt' WITH (DATETIME_FORMAT = 'yyyy-MM-dd HH:mm:ss.FFF')
GO
BULK INSERT e2e_files..dst FROM 'e2e_src.txt' WITH (KEEPNULLS, KEEPIDENTITY)
GO
USE e2e_files
SELECT id, v, LEN(v) AS len, n, d, f FROM dst ORDER BY id
GO
BULK EXPORT SELECT 0, 'x', '2', NULL, NULL UNION ALL SELECT 0, 'y', 'abc', NULL, NULL TO 'e2e_bad.txt'
GO
BULK INSERT e2e_files..dst FROM 'e2e_bad.txt' WITH (KEEPNULLS, NEWIDENTITY)
GO
USE e2e_files
SELECT COUNT(*) AS n FROM dst
GO
