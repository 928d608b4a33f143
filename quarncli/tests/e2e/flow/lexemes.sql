PRINT e'it\'s one'
GO
PRINT 'two'
GO
PRINT e'a backslash: \\'
GO
PRINT e'it\'s
GO
still the same text'
GO
PRINT e'doubled '' and escaped \' quotes'
GO
PRINT 'a'+e'b\'c'
GO
PRINT CONCAT(e'x\'', 'y')
GO
PRINT N'an N text ends at its quote \'
GO
PRINT 'a plain text ends at its quote \'
GO
PRINT CASE WHEN 1 = 1 THEN 'a keyword ending in e\' ELSE'before a plain text\' END
GO
PRINT 'a continued \
GO
text'
GO
PRINT e'\u0041\t\u00e9'
GO
-- it's a comment
PRINT 'after a line comment'
GO
/* it's a comment /* nested
GO
*/ still */ PRINT 'after a block comment'
GO
SELECT 1 AS [a--b], 2 AS [c/*d], 3 AS "e--f"
GO
SET QUOTED_IDENTIFIER OFF
PRINT e"say \"hi\"
GO
and go on\""
GO
PRINT 'last'
