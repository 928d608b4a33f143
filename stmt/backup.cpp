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
//  - The statement is silent on success.
#include <string>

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

// The eight text entries, then each table's group.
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
  if (Err e = writeln_string_to_tar(Backup_entry_name({"database"}), quarn::Sprintf("database_name:[%s]", database_name), w))
    return e;
  if (Err e = writeln_string_to_tar(Backup_entry_name({"date"}), quarn::Sprintf("backup_date:[%s]", local_date_text()), w))
    return e;

  std::string text;
  for (const auto& u : principals) {
    if (u.Pal_type != dict::PAL_TYPE_USER || u.Lg_system_flag != 0) continue;
    text += quarn::Sprintf("login:[%s];user_name:[%s];hash:[%s];default_database:[%s];default_language:[%s];disabled:[%s]\n",
                           u.Lg_name, u.Pal_name, u.Lg_password_hash, u.Lg_default_database, u.Lg_default_language,
                           u.Lg_disabled_flag ? "t" : "f");
  }
  if (Err e = write_string_to_tar(Backup_entry_name({"logins"}), text, w)) return e;

  std::string owner = "sa";
  for (const auto& u : principals)
    if (u.Pal_type == dict::PAL_TYPE_USER && u.Pal_system_flag == 1) {
      owner = u.Lg_name;
      break;
    }
  if (Err e = write_string_to_tar(Backup_entry_name({"db_owner"}), quarn::Sprintf("db_owner:[%s]\n", owner), w)) return e;

  text.clear();
  for (const auto& u : principals)
    if (u.Pal_type == dict::PAL_TYPE_USER) text += quarn::Sprintf("user:[%s];for_login:[%s]\n", u.Pal_name, u.Lg_name);
  if (Err e = write_string_to_tar(Backup_entry_name({"users"}), text, w)) return e;

  text.clear();
  for (const auto& r : principals)
    if (r.Pal_type == dict::PAL_TYPE_ROLE && r.Pal_system_flag == 0) text += quarn::Sprintf("role:[%s]\n", r.Pal_name);
  if (Err e = write_string_to_tar(Backup_entry_name({"roles"}), text, w)) return e;

  text.clear();
  for (const auto& pal : principals)
    for (const std::string& role : pal.Pal_member_of)
      text += quarn::Sprintf("principal:[%s];member_of:[%s]\n", pal.Pal_name, role);
  if (Err e = write_string_to_tar(Backup_entry_name({"memberships"}), text, w)) return e;

  if (Err e = write_string_to_tar(Backup_entry_name({"info_tables"}),
                                  quarn::Sprintf("count_of_tables:[%d]\n", static_cast<int64_t>(tables.size())), w))
    return e;

  auto [coll, cerr] = quarn::Get_collator(p.Bk_server_default_collation);
  if (cerr) return cerr;
  for (size_t n = 0; n < tables.size(); ++n)
    if (Err e = write_gtabledef_to_tar(ctx, database_name, tables[n], static_cast<int64_t>(n), *coll, w))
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
