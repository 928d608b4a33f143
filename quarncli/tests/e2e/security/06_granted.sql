-- SELECT granted to the user, INSERT to its role; DELETE to neither.
SELECT id, txt FROM notes
GO
INSERT INTO notes VALUES (3, 'by ann')
GO
DELETE FROM notes WHERE id = 1
GO
CREATE DATABASE e2e_ann_db
GO
