-- The lock table as sa sees it, and the table of languages.
SHOW LOCKS
GO
SHOW LANGUAGES
GO
