-- Result columns laid out by their declared types, with the default
-- presentation: width limit 30, three fraction digits, NULL shown as NULL.
CREATE DATABASE e2e_values
GO
USE e2e_values
CREATE TABLE shapes (id INT NOT NULL PRIMARY KEY, b BIT, ti TINYINT, v VARCHAR(5), c CHAR(4),
  bin VARBINARY(3), d DATE, t TIME, dt DATETIME, n NUMERIC(6,2), m MONEY, f FLOAT)
GO
USE e2e_values
INSERT INTO shapes VALUES (1, 1, 255, 'ab', 'xy', 0x0102, '2024-02-29', '08:05:03.1234', '0001-01-01 00:00:00', 1234.5, 12.5, 0.1)
INSERT INTO shapes VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)
INSERT INTO shapes VALUES (3, 0, 0, 'ab  ', 'é', 0xabcdef, '9999-12-31', '23:59:59', '2024-02-29 13:45:10.987', -0.5, -1, 1e15)
SELECT * FROM shapes ORDER BY id
GO
