// BACKUP DATABASE (instruction 783): one database into one archive file.
//
// Invariants:
//  - Only sa or the database's owner may back it up; a CORRUPTED database
//    is refused before any file is made.
//  - The archive is written to an unnamed private file of its directory
//    and renamed over its name only once the gzip trailer is flushed: a
//    failure, a cancel or a kill never leaves half an archive (nor a
//    temporary file) and never spoils an older one of the same name.  The file is readable by the server's account
//    alone, since it holds the logins' password hashes.
//  - The principals and tables are one snapshot of the catalogue; the
//    table files are read from disk under the database's exclusive batch
//    lock, once every commit made before it was granted has reached them:
//    a commit that ends its batch gives its locks back before its pages
//    are copied into the table files, so holding the lock alone does not
//    mean the files are whole.  The archive holds the last committed
//    state, the same for a table and each of its indexes.
//  - Every text entry is made and checked against the limits RESTORE
//    reads it with before the archive's first byte is written: an archive
//    that RESTORE would refuse is never written, and the refusal names
//    the entry, its table and the limit.
//  - The statement is silent on success.
#include <string>
#include <vector>

#include "cache/journal.h"
#include "dict/backup_lists.h"
#include "dict/dict.h"
#include "platform/localtime.h"
#include "quarn/collation.h"
#include "quarn/messages.h"
#include "quarn/sprintf.h"
#include "stmt/backup.h"
#include "stmt/backup_archive.h"
#include "stmt/file_paths.h"

namespace stmt {

using quarn::Err;

namespace {

Err backup_error(quarn::Arg what) {
  return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_BACKUP_IO_ERROR, quarn::ERROR_BATCH_ABORT,
                          std::move(what));
}

std::string local_date_text() {
  auto [now, nerr] = platform::Realtime_now();
  auto [t, terr] = platform::Local_civil_time(now.unix_seconds);
  if (nerr || terr) return "0000-00-00 00:00:00";
  return quarn::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", t.year, static_cast<int64_t>(t.month),
                        static_cast<int64_t>(t.day), static_cast<int64_t>(t.hour), static_cast<int64_t>(t.minute),
                        static_cast<int64_t>(t.second));
}

// The eight text entries, then each table's group.  Every text entry is
// made, and checked against what RESTORE reads, before the first is
// written.
Err write_archive(quarn::Context& ctx, const std::string& database_name, const quarn::Backup_params& p,
                  Tar_writer& w) {
  // Under the database's lock no commit of its tables can begin; those
  // that began before it reach the table files now.  The copies already
  // due are run here: their owners may still be sending their answers.
  cache::Commit_order& order = cache::WORKERS_JOURNALS.Order();
  order.Run_due_copies();
  order.Drain();
  auto [principals, tables, lerr] = dict::Retrieve_sorted_list_of_principals_gtabledefs_for_BACKUP(
      dict::MASTER, ctx, database_name, p.Bk_server_default_collation);
  if (lerr) return lerr;

  struct Text_entry {
    std::string name;
    std::string text;
    int64_t limit;
    bool lines;
  };
  std::vector<Text_entry> head;
  head.push_back({Backup_entry_name({"database"}), quarn::Sprintf("database_name:[%s]\n", database_name),
                  ONE_LINE_ENTRY_LIMIT, false});
  head.push_back({Backup_entry_name({"date"}), quarn::Sprintf("backup_date:[%s]\n", local_date_text()),
                  ONE_LINE_ENTRY_LIMIT, false});

  std::string text;
  for (const auto& u : principals) {
    if (u.Pal_type != dict::PAL_TYPE_USER || u.Lg_system_flag != 0) continue;
    text += quarn::Sprintf("login:[%s];user_name:[%s];hash:[%s];default_database:[%s];default_language:[%s];disabled:[%s]\n",
                           u.Lg_name, u.Pal_name, u.Lg_password_hash, u.Lg_default_database, u.Lg_default_language,
                           u.Lg_disabled_flag ? "t" : "f");
  }
  head.push_back({Backup_entry_name({"logins"}), std::move(text), SECTION_ENTRY_LIMIT, true});

  std::string owner = "sa";
  for (const auto& u : principals)
    if (u.Pal_type == dict::PAL_TYPE_USER && u.Pal_system_flag == 1) {
      owner = u.Lg_name;
      break;
    }
  head.push_back({Backup_entry_name({"db_owner"}), quarn::Sprintf("db_owner:[%s]\n", owner), ONE_LINE_ENTRY_LIMIT,
                  false});

  text.clear();
  for (const auto& u : principals)
    if (u.Pal_type == dict::PAL_TYPE_USER) text += quarn::Sprintf("user:[%s];for_login:[%s]\n", u.Pal_name, u.Lg_name);
  head.push_back({Backup_entry_name({"users"}), std::move(text), SECTION_ENTRY_LIMIT, true});

  text.clear();
  for (const auto& r : principals)
    if (r.Pal_type == dict::PAL_TYPE_ROLE && r.Pal_system_flag == 0) text += quarn::Sprintf("role:[%s]\n", r.Pal_name);
  head.push_back({Backup_entry_name({"roles"}), std::move(text), SECTION_ENTRY_LIMIT, true});

  text.clear();
  for (const auto& pal : principals)
    for (const std::string& role : pal.Pal_member_of)
      text += quarn::Sprintf("principal:[%s];member_of:[%s]\n", pal.Pal_name, role);
  head.push_back({Backup_entry_name({"memberships"}), std::move(text), SECTION_ENTRY_LIMIT, true});

  head.push_back({Backup_entry_name({"info_tables"}),
                  quarn::Sprintf("count_of_tables:[%d]\n", static_cast<int64_t>(tables.size())), ONE_LINE_ENTRY_LIMIT,
                  false});

  auto [coll, cerr] = quarn::Get_collator(p.Bk_server_default_collation);
  if (cerr) return cerr;
  std::vector<Table_texts> table_texts;
  table_texts.reserve(tables.size());
  for (const auto& item : tables) table_texts.push_back(Table_archive_texts(database_name, item, *coll));

  for (const Text_entry& e : head)
    if (Err err = Check_text_entry(e.name, e.text, e.limit, e.lines)) return err;
  for (size_t n = 0; n < tables.size(); ++n)
    if (Err e = Check_table_texts(static_cast<int64_t>(n), tables[n], table_texts[n])) return e;

  for (const Text_entry& e : head)
    if (Err err = write_string_to_tar(e.name, e.text, w)) return err;
  for (size_t n = 0; n < tables.size(); ++n)
    if (Err e = write_gtabledef_to_tar(ctx, tables[n], static_cast<int64_t>(n), table_texts[n], w))
      return backup_error(e);
  if (std::string e = w.Close(); !e.empty()) return backup_error(e);
  return nullptr;
}

}  // namespace

Err BACKUP(quarn::Context& ctx, const std::string& database_name, const std::string& filename,
           const quarn::Backup_params& p) {
  if (Err e = dict::MASTER.Check_is_SA_or_DBO(ctx, database_name)) return e;
  if (Err e = dict::MASTER.Check_databases_status_not_corrupted(database_name)) return e;
  auto [where, perr] = Resolve_user_file(filename, File_area::DUMP, ctx.Ctx_login_id, File_use::WRITE);
  if (perr) return perr;
  auto [file, ferr] = Create_user_file(where);
  if (ferr) return backup_error(ferr.Text());
  Tar_writer w(file.Temp());
  if (Err e = write_archive(ctx, database_name, p, w)) return e;  // the temporary file goes
  if (platform::Sys_err e = file.Commit()) return backup_error(e.Text());
  return nullptr;
}

}  // namespace stmt
