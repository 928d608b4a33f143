-- A table with more keys and indexes than one CREATE TABLE may declare:
-- its listing is a CREATE TABLE with ten of them and a statement for each
-- further one, which runs back into another database as the same table.
-- An eleventh index clause typed into one CREATE TABLE is refused.
CREATE DATABASE e2e_many
GO
USE e2e_many
CREATE TABLE parts (id INT NOT NULL, code VARCHAR(10) NOT NULL, qty INT, CONSTRAINT pk_parts PRIMARY KEY (id))
CREATE UNIQUE INDEX uq_code ON parts (code)
CREATE INDEX ix_qty ON parts (qty)
CREATE INDEX ix_qty_code ON parts (qty, code)
ALTER TABLE parts ADD CONSTRAINT uq_code_qty UNIQUE (code, qty)
CREATE INDEX ix_a ON parts (code, id)
CREATE INDEX ix_b ON parts (qty, id)
CREATE INDEX ix_c ON parts (id, qty)
CREATE INDEX ix_d ON parts (id, code)
CREATE INDEX ix_e ON parts (code, qty)
CREATE INDEX ix_f ON parts (qty, code, id)
CREATE INDEX ix_g ON parts (id, qty, code)
GO
SHOW TABLE e2e_many..parts-
GO
CREATE DATABASE e2e_many_copy
GO
USE e2e_many_copy
CREATE TABLE [dbo].[parts] (
	[id]                  INT                  NOT NULL,
	[code]                VARCHAR(10)          NOT NULL,
	[qty]                 INT                  NULL,
	CONSTRAINT [pk_parts] PRIMARY KEY CLUSTERED ([id]),
	CONSTRAINT [uq_code] UNIQUE NONCLUSTERED ([code]),
	CONSTRAINT [uq_code_qty] UNIQUE NONCLUSTERED ([code], [qty]),
	INDEX [ix_a] NONCLUSTERED ([code], [id]),
	INDEX [ix_b] NONCLUSTERED ([qty], [id]),
	INDEX [ix_c] NONCLUSTERED ([id], [qty]),
	INDEX [ix_d] NONCLUSTERED ([id], [code]),
	INDEX [ix_e] NONCLUSTERED ([code], [qty]),
	INDEX [ix_f] NONCLUSTERED ([qty], [code], [id]),
	INDEX [ix_g] NONCLUSTERED ([id], [qty], [code])
);
CREATE NONCLUSTERED INDEX [ix_qty] ON [dbo].[parts] ([qty]);
CREATE NONCLUSTERED INDEX [ix_qty_code] ON [dbo].[parts] ([qty], [code]);
GO
SHOW TABLE e2e_many_copy..parts-
GO
USE e2e_many
CREATE TABLE eleven (a INT NOT NULL PRIMARY KEY, b INT, UNIQUE (b), INDEX i1 (b), INDEX i2 (b), INDEX i3 (b),
  INDEX i4 (b), INDEX i5 (b), INDEX i6 (b), INDEX i7 (b), INDEX i8 (b), INDEX i9 (b))
GO
PRINT 'not sent: the session has ended'
GO
