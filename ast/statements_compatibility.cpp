// Batch compatibility groups: a batch holds the statements of one group.
#include <bit>

#include "ast/statements.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"

namespace ast {

using quarn::Err;

namespace {

struct Compat_row {
  const char* name;
  const char* text;  // as error 1504 names the statement
  Compatibility mask;  // of the bit's group
};

// The six masks share no bit and together cover bits 0 to 31. G3 is in two pieces: 0xFC38 holds
// bits 3 to 5 (logins) and 10 to 15 (users and roles), around G4's bits 6 to 9.
constexpr Compatibility G1 = 0x1, G2 = 0x6, G3 = 0xFC38, G4 = 0x3C0, G5 = 0x3F0000, G6 = 0xFFC00000;

// Indexed by bit number, so the rows must keep the order of the COMPAT_ enumerators; a misplaced
// row would give a statement another one's name and group.
const Compat_row COMPAT_ROWS[32] = {
    {"COMPAT_ALTER_SERVER_PARAMETER", "ALTER SERVER PARAMETER", G1},
    {"COMPAT_BACKUP", "BACKUP DATABASE", G2},
    {"COMPAT_RESTORE", "RESTORE DATABASE", G2},
    {"COMPAT_CREATE_LOGIN", "CREATE LOGIN", G3},
    {"COMPAT_ALTER_LOGIN", "ALTER LOGIN", G3},
    {"COMPAT_DROP_LOGIN", "DROP LOGIN", G3},
    {"COMPAT_CREATE_DATABASE", "CREATE DATABASE", G4},
    {"COMPAT_ALTER_DATABASE", "ALTER DATABASE", G4},
    {"COMPAT_DROP_DATABASE", "DROP DATABASE", G4},
    {"COMPAT_ALTER_AUTHORIZATION", "ALTER AUTHORIZATION", G4},
    {"COMPAT_CREATE_USER", "CREATE USER", G3},
    {"COMPAT_ALTER_USER", "ALTER USER", G3},
    {"COMPAT_DROP_USER", "DROP USER", G3},
    {"COMPAT_CREATE_ROLE", "CREATE ROLE", G3},
    {"COMPAT_ALTER_ROLE", "ALTER ROLE", G3},
    {"COMPAT_DROP_ROLE", "DROP ROLE", G3},
    {"COMPAT_CREATE_TABLE", "CREATE TABLE", G5},
    {"COMPAT_ALTER_TABLE", "ALTER TABLE", G5},
    {"COMPAT_DROP_TABLE", "DROP TABLE", G5},
    {"COMPAT_CREATE_INDEX", "CREATE INDEX", G5},
    {"COMPAT_ALTER_INDEX", "ALTER INDEX", G5},
    {"COMPAT_DROP_INDEX", "DROP INDEX", G5},
    {"COMPAT_SELECT", "SELECT", G6},
    {"COMPAT_BULK_EXPORT", "BULK EXPORT", G6},
    {"COMPAT_INSERT", "INSERT", G6},
    {"COMPAT_BULK_INSERT", "BULK INSERT", G6},
    {"COMPAT_UPDATE", "UPDATE", G6},
    {"COMPAT_DELETE", "DELETE", G6},
    {"COMPAT_TRUNCATE", "TRUNCATE", G6},
    {"COMPAT_TRUNCATE_WITH_SHRINK_FILE", "TRUNCATE WITH SHRINK_FILE", G6},
    {"COMPAT_SHRINK", "SHRINK", G6},
    {"COMPAT_CREATE_VARIABLE_TABLE", "DECLARE @mytable TABLE", G6},
};

}  // namespace

// For example, 0x6 gives "COMPAT_BACKUP, COMPAT_RESTORE", and 0 gives an empty string.
std::string Compatibility_String(Compatibility c) {
  std::string s;
  for (int bit = 0; bit < 64; bit++) {
    if ((c & (Compatibility{1} << bit)) == 0) continue;
    if (!s.empty()) s += ", ";
    // The table ends at bit 31, so higher bits must not index it.
    if (bit < 32) {
      s += COMPAT_ROWS[bit].name;
    } else {
      s += quarn::Sprintf("unknown Compatibility %d", c);
    }
  }
  return s;
}

Err Parser::Check_compatibility(Compatibility bit) {
  // Exactly one bit, no higher than bit 31, keeps the countr_zero index inside the table.
  if (!std::has_single_bit(bit) || bit > COMPAT_CREATE_VARIABLE_TABLE) quarn::Panic("impossible");
  const Compat_row& row = COMPAT_ROWS[std::countr_zero(bit)];
  // Any recorded bit outside this statement's group refuses it: after CREATE TABLE (0x10000), the
  // mask of SELECT, 0xFFC00000, leaves 0x10000, so the error names SELECT and its bit is not
  // recorded. With nothing recorded yet, any group passes.
  if ((Compatibilities & ~row.mask) != 0) {
    return Syntax_error(quarn::ERROR_STATEMENT_INCOMPATIBLE, row.text);
  }
  Compatibilities |= bit;
  return nullptr;
}

}  // namespace ast
