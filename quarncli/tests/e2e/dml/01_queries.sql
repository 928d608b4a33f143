-- Queries over two tables: joins, grouping, ordering, UNION ALL, TOP;
-- then data changes with their counts.
CREATE DATABASE e2e_dml
GO
USE e2e_dml
CREATE TABLE customers (id INT NOT NULL PRIMARY KEY, name VARCHAR(10) NOT NULL, city VARCHAR(8))
CREATE TABLE orders (id INT NOT NULL PRIMARY KEY, customer_id INT NOT NULL, amount NUMERIC(7,2) NOT NULL)
GO
USE e2e_dml
INSERT INTO customers VALUES (1, 'ann', 'paris'), (2, 'bob', 'oslo'), (3, 'cy', NULL), (4, 'dee', 'paris')
INSERT INTO orders VALUES (10, 1, 5.50), (11, 1, 20.00), (12, 2, 7.25), (13, 4, 1.00), (14, 4, 2.00), (15, 4, 3.00)
GO
USE e2e_dml
-- inner join, ordered by two keys
SELECT c.name, o.id, o.amount FROM customers c INNER JOIN orders o ON o.customer_id = c.id ORDER BY c.name, o.id
-- left join: the customer without orders gets NULL
SELECT c.name, o.id FROM customers c LEFT JOIN orders o ON o.customer_id = c.id WHERE o.id IS NULL OR o.id > 14 ORDER BY c.name
-- grouping with HAVING
SELECT customer_id, COUNT(*) AS n, SUM(amount) AS total, MIN(amount) AS low, MAX(amount) AS high
  FROM orders GROUP BY customer_id HAVING COUNT(*) > 1 ORDER BY customer_id
-- UNION ALL of two queries, ordered as a whole
SELECT name FROM customers WHERE city = 'paris' UNION ALL SELECT name FROM customers WHERE id = 2 ORDER BY name
SELECT TOP (2) id, amount FROM orders ORDER BY amount
GO
USE e2e_dml
UPDATE orders SET amount = amount * 2 WHERE customer_id = 4
DELETE FROM orders WHERE amount < 3
INSERT INTO orders (id, customer_id, amount) SELECT id + 100, customer_id, amount FROM orders WHERE customer_id = 1
SELECT customer_id, id, amount FROM orders ORDER BY id
TRUNCATE TABLE orders
SELECT COUNT(*) AS n FROM orders
GO
