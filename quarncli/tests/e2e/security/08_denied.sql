-- A denial to a role wins over the grant to its member.
SELECT id, txt FROM notes
GO
