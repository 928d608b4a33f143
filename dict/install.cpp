// Instance initialisation (the server's -install): turns the empty working
// directory into an instance.  Every failure stops the process; nothing is
// undone, and a half-initialised directory is refused next time because it
// is no longer empty.
#include <cstdlib>
#include <string>
#include <vector>

#include "dict/dict.h"
#include "dict/internal.h"
#include "hashing/hashing.h"
#include "lang/lang.h"
#include "platform/files.h"
#include "platform/process.h"
#include "quarn/collation.h"
#include "quarn/log.h"
#include "quarn/paths.h"

namespace dict {

namespace {

// Flushes the log before it exits, so the reason for the stop is written out first. It never
// returns, so callers can use the checked value straight after the test.
[[noreturn]] void install_stop(const std::string& text) {
  quarn::Log_line(text);
  quarn::Log_flush();
  platform::Exit_now(1);
}

}  // namespace

// The directory, the collation and the language are all checked before the first file is made. A
// mistyped argument therefore leaves the directory empty, and the same command can be run again
// with a corrected value.
void Install_master_db(Dictionary_manager& dm, const std::string& instance_name, const std::string& collation,
                       const std::string& language, const std::string& listener_address) {
  auto [entries, lerr] = platform::List_directory(".");
  if (lerr) install_stop(lerr.Text());
  // The lock file of the server process doing this is no content.
  std::erase(entries, std::string(quarn::INSTANCE_LOCK_FILE));
  if (!entries.empty()) install_stop("ERROR: Cannot create master.db, because directory is not empty.");

  auto [coll, cerr] = quarn::Normalize_collation(collation);
  if (cerr)
    install_stop(quarn::Sprintf("server_default_collation %s is not supported or invalid. It must be e.g. "
                                "en_ci_ai, fr_ci_ai, french_ci_ai. fr_CA_ci_ai, etc.",
                                collation));
  auto [lang_name, laerr] = lang::Normalize_language(language);
  if (laerr)
    install_stop(quarn::Sprintf(
        "server_default_language %s is not supported or invalid. It must be e.g. en_us, en-us, fr-ch, etc.",
        language));
  quarn::Log("server_default_collation: %s", coll);
  quarn::Log("server_default_language : %s", lang_name);

  Create_master_db();
  quarn::Log_line("master.db is being created.");

  // The modes differ on purpose in the list below: the first four directories ask for write access
  // for owner and group, the last three for everybody.
  quarn::Must_create_directory("data", 0775);
  quarn::Must_create_directory("index", 0775);
  quarn::Must_create_directory("journals", 0775);
  quarn::Must_create_directory("logging", 0775);
  quarn::Must_create_directory("bulkdir", 0777);
  quarn::Must_create_directory("dumpdir", 0777);
  quarn::Must_create_directory("tempdir", 0777);
  quarn::Log_line("Directories data, index, journals, logging, bulkdir, dumpdir and tempdir have been created.");

  quarn::Must_create_ordinary_file("version", "0.7.1\n");
  // An empty address selects DEFAULT_LISTENER_ADDRESS. The newline is added in both cases.
  quarn::Must_create_ordinary_file("listener_address.cfg",
                                   (listener_address.empty() ? std::string(DEFAULT_LISTENER_ADDRESS)
                                                             : listener_address) +
                                       "\n");

  // The catalogue has to be in memory before the changes below: Change_syslogin, for one, looks up
  // "sa" among the loaded logins, not in master.db.
  dm.Open();
  dm.Load_dict_from_master_db();
  dm.Remove_leftovers();

  // Change_syslogin runs check_is_SA on this context before anything else, so the installation
  // acts under the SA login id.
  quarn::Context ctx;
  ctx.Ctx_login_id = SA_LOGIN_ID;
  ctx.Ctx_login_name_for_info = "sa";

  auto [host, host_ok] = platform::Host_name();
  // A failed lookup and an empty name are treated alike. With host "box1" and instance "main" the
  // stored server name is "box1/main"; without a host name it is "unknown_hostname/main".
  if (!host_ok || host.empty()) host = "unknown_hostname";
  if (quarn::Err e = dm.Update_sysparameter_value_string(ctx, PARAM_SERVER_SERVERNAME, host + "/" + instance_name,
                                                         PARAM_UPDATE_IN_EFFECT))
    install_stop(e->Error_short());
  if (quarn::Err e = dm.Update_sysparameter_value_string(ctx, PARAM_SERVER_DEFAULT_COLLATION, coll,
                                                         PARAM_UPDATE_IN_EFFECT))
    install_stop(e->Error_short());
  if (quarn::Err e = dm.Update_sysparameter_value_string(ctx, PARAM_SERVER_DEFAULT_LANGUAGE, lang_name,
                                                         PARAM_UPDATE_IN_EFFECT))
    install_stop(e->Error_short());

  // The initial password is a setting: the environment, never the command
  // line (which other users of the machine can read), else the default.
  std::string password;
  // A variable that is set but empty counts as unset and takes the default branch, warning
  // included.
  if (const char* env = std::getenv(SA_PASSWORD_ENV); env != nullptr && *env != '\0') {
    password = env;
  } else {
    password = DEFAULT_SA_PASSWORD;
    quarn::Log("WARNING: %s is not set: the login sa has the default initial password. Change it with "
               "ALTER LOGIN before the server is reachable by others.",
               SA_PASSWORD_ENV);
  }
  auto [hash, herr] = hashing::Generate_hash_from_password(password);
  if (herr) install_stop(platform::Perr_text(herr));
  // Change_syslogin leaves a field alone when its parameter is empty, so only the hash and the
  // default language change here. Name, default database and disabled flag stay as the loaded row
  // has them.
  Login_params lp;
  lp.Lgp_password_hash = hash;
  lp.Lgp_default_language = lang_name;
  if (quarn::Err e = dm.Change_syslogin(ctx, "sa", lp)) install_stop(e->Error_short());

  // The database must be registered before the next call can change it to read-only.
  if (quarn::Err e = dm.Add_sysdatabase(ctx, "trashdb")) install_stop(e->Error_short());
  if (quarn::Err e = dm.Change_trashdb_to_read_only_at_install(ctx)) install_stop(e->Error_short());

  dm.Close();
  quarn::Log_line("The instance directory has been successfully initialized.");
}

// Runs the same installation on MASTER, for callers that hold no dictionary manager of their own.
void Install_master_db(const std::string& instance_name, const std::string& collation,
                       const std::string& language, const std::string& listener_address) {
  Install_master_db(MASTER, instance_name, collation, language, listener_address);
}

}  // namespace dict
