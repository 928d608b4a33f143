// The server serves only an instance directory that no other account can
// change, through the real server (as root where the machine allows, with
// parts of the instance given to uid 65534).  Stand-ins for the host's
// files live in a root-owned directory of the test's own (mode 0700,
// files of mode 0640), never the machine's.
//  - what another account could have planted in an instance (a table file,
//    journal, log file, lock file, catalogue or configuration file turned
//    into a link, a second name, a FIFO, a socket or a device; a directory
//    of it handed to that account or left writable by others): the start
//    is refused within a few seconds with one line naming the path, its
//    owner and mode and the mend, before it listens, and nothing of the
//    stand-ins is opened or changed;
//  - -install into a directory of another account, or one others can
//    write, is refused with nothing made; under umask 002 what it makes
//    is 0700 and 0600;
//  - a log file outside the instance: only in a place no other account
//    can change (sticky directories allowed), never through a link;
//  - bulkdir at 1777 with a file of another account, loaded by BULK
//    INSERT; a server run as 65534 on an instance of its own.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/test_special_files.h"
#include "quarn/paths.h"
#include "quarn_server/tests/sql_client.h"

namespace {

using quarn_server_test::Result;
using quarn_server_test::Run_batch_text;
using quarn_server_test::Server_process;

constexpr uid_t ACCOUNT = 65534;
// A second, with room for a loaded machine: a FIFO waited on would never end.
constexpr auto REFUSED_WITHIN = std::chrono::seconds(10);

bool Is_root() { return ::geteuid() == 0; }

// As the server names an account: "nobody (uid 65534)".
std::string Account(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  const std::string id = "uid " + std::to_string(uid);
  return pw != nullptr ? std::string(pw->pw_name) + " (" + id + ")" : id;
}
std::string Chown_name(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

// `"<path>" is a <kind> of <owner>, mode <mode>`, from what lstat says.
std::string Described(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "(missing " + path + ")";
  const char* kind = S_ISREG(st.st_mode)    ? "regular file"
                     : S_ISDIR(st.st_mode)  ? "directory"
                     : S_ISLNK(st.st_mode)  ? "symbolic link"
                     : S_ISFIFO(st.st_mode) ? "FIFO"
                     : S_ISSOCK(st.st_mode) ? "socket"
                     : S_ISCHR(st.st_mode)  ? "character device"
                                            : "other";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "\"" + path + "\" is a " + kind + " of " + Account(st.st_uid) + ", mode " + mode;
}

void Chown_all(const std::string& top, uid_t uid) {
  ASSERT_EQ(::lchown(top.c_str(), uid, uid), 0) << top;
  if (platform::Stat_kind(top, false).first != platform::File_kind::DIRECTORY) return;
  for (const auto& e : std::filesystem::recursive_directory_iterator(top))
    ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
}

// Every entry below `top` (links not followed), relative, sorted.
std::vector<std::string> Tree(const std::string& top) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(top, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec))
    names.push_back(it->path().string().substr(top.size() + 1));
  std::sort(names.begin(), names.end());
  return names;
}

int Count_lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

class Instance_trust : public quarn_server_test::Sql_server_test {
 protected:
  void SetUp() override {
    Sql_server_test::SetUp();
    host_ = root_ + "/host";
    ASSERT_FALSE(platform::Make_directory(host_, 0700));
    ASSERT_FALSE(platform::Make_directory(host_ + "/tree", 0700));
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"passwd", PASSWD}, {"shadow", SHADOW}, {"big", std::string(256 * 1024, 'b')}, {"lockfile", "1\n"}})
      ASSERT_FALSE(platform::Write_whole_file(host_ + "/" + name, text, 0640));
    ASSERT_FALSE(platform::Write_whole_file(host_ + "/tree/kept", "kept\n", 0640));
  }
  // An instance with a database, a table of rows and its lock file, as a
  // server left them (a clean stop empties the journals).
  void Make_pristine() {
    Server_process p;
    Start(p);
    auto s = Login();
    ASSERT_NE(s, nullptr);
    Expect_table(*s, "fdb", "INSERT INTO fdb..t VALUES (1), (2), (3)", {{"1"}, {"2"}, {"3"}});
    s.reset();
    Stop(p);
    for (const std::string& rel : Tree(inst_)) {
      if (rel.rfind("data/", 0) == 0 && rel.rfind("data/d100/", 0) != 0 &&
          platform::Stat_kind(P(rel), false).first == platform::File_kind::REGULAR)
        table_ = rel;
    }
    ASSERT_NE(table_, "");
    schema_dir_ = platform::Dir_part(table_);
    db_dir_ = platform::Dir_part(schema_dir_);
  }
  // The table <db>..t (a INT) made and filled by `fill`: its rows read
  // back in order.
  void Expect_table(quarnlib::Session& s, const std::string& db, const std::string& fill,
                    const std::vector<std::vector<std::string>>& rows) {
    Expect_ok(s, "CREATE DATABASE " + db);
    Expect_ok(s, "CREATE TABLE " + db + "..t (a INT)");
    Expect_ok(s, fill);
    const Result r = Run_batch_text(s, "SELECT a FROM " + db + "..t ORDER BY a");
    ASSERT_EQ(r.sets.size(), 1u) << r.Describe();
    EXPECT_EQ(r.sets[0], rows);
  }
  // A copy of the instance, to plant in.
  std::string Copy_instance(const std::string& name) {
    const std::string to = root_ + "/" + name;
    std::filesystem::copy(inst_, to,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    return to;
  }
  std::string P(const std::string& rel) const { return inst_ + "/" + rel; }

  // The stand-ins as they were, and nothing of them opened since.
  void Remember_host() {
    host_tree_ = Tree(host_);
    host_at_.clear();
    for (const auto& rel : host_tree_) host_at_.push_back(quarn_test::Entry_at(host_ + "/" + rel));
    host_bytes_.clear();
    for (const auto& rel : host_tree_) host_bytes_.push_back(platform::Read_whole_file(host_ + "/" + rel).first);
    opened_ = std::make_unique<quarn_test::Open_watch>(host_);
    opened_tree_ = std::make_unique<quarn_test::Open_watch>(host_ + "/tree");
    ASSERT_TRUE(opened_->Ok() && opened_tree_->Ok());
  }
  void Expect_host_unchanged(const std::string& when) {
    EXPECT_EQ(opened_->Opened(), std::vector<std::string>{}) << when;
    EXPECT_EQ(opened_tree_->Opened(), std::vector<std::string>{}) << when;
    EXPECT_EQ(Tree(host_), host_tree_) << when;
    for (size_t i = 0; i < host_tree_.size(); ++i) {
      const std::string at = host_ + "/" + host_tree_[i];
      EXPECT_EQ(quarn_test::Entry_at(at), host_at_[i]) << when << ": " << at;
      EXPECT_EQ(platform::Read_whole_file(at).first, host_bytes_[i]) << when << ": " << at;
      struct stat st;
      ASSERT_EQ(::lstat(at.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, ::geteuid()) << when << ": " << at;
    }
  }

  // A start that must be refused with one line that holds every part of
  // `want`, within REFUSED_WITHIN, before it listens.  Begun, then
  // checked: several may run at once.
  struct Refused_start {
    std::string when;
    std::vector<std::string> want;
    Server_process p;
    std::chrono::steady_clock::time_point began;
  };
  static void Begin(Refused_start& r, const std::string& dir, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"-dir", dir};
    args.insert(args.end(), extra.begin(), extra.end());
    r.began = std::chrono::steady_clock::now();
    r.p.Start(args);
  }
  void Expect_refused(Refused_start& r) {
    EXPECT_EQ(r.p.Wait_exit(std::chrono::seconds(30)), 1) << r.when << "\n" << r.p.Err();
    EXPECT_LT(std::chrono::steady_clock::now() - r.began, REFUSED_WITHIN) << r.when;
    const std::string err = r.p.Err();
    EXPECT_EQ(Count_lines(err), 1) << r.when << "\n" << err;
    for (const std::string& part : r.want) EXPECT_NE(err.find(part), std::string::npos) << r.when << "\n" << err;
    EXPECT_EQ(err.find("listener address"), std::string::npos) << r.when << "\n" << err;
    EXPECT_EQ(err.find("root:"), std::string::npos) << r.when << ": a stand-in's content is in the log\n" << err;
    EXPECT_TRUE(quarn_server_test::Connection_refused(port_)) << r.when;
  }
  void Expect_refused_start(const std::string& dir, const std::vector<std::string>& extra,
                            const std::vector<std::string>& want, const std::string& when) {
    Refused_start r{when, want, {}, {}};
    Begin(r, dir, extra);
    Expect_refused(r);
  }

  static constexpr const char* PASSWD = "root:x:0:0:root:/root:/bin/bash\n";
  static constexpr const char* SHADOW = "root:*:19000:0:99999:7:::\n";
  std::string host_, table_, schema_dir_, db_dir_;
  std::vector<std::string> host_tree_, host_bytes_;
  std::vector<quarn_test::Entry> host_at_;
  std::unique_ptr<quarn_test::Open_watch> opened_, opened_tree_;
};

// What another account would have planted, as far as the rule lets it: each
// refused at start, naming the first entry that breaks the rule.
TEST_F(Instance_trust, What_another_account_could_change_is_refused_at_start) {
  Make_pristine();
  if (HasFatalFailure()) return;
  const std::string me = Chown_name(::geteuid());
  auto link_to = [](const std::string& target) {
    return [target](const std::string& at) {
      ASSERT_FALSE(platform::Remove_all(at));
      ASSERT_FALSE(platform::Make_symlink(target, at));
    };
  };
  auto special = [](const char* kind) {
    return [kind](const std::string& at) {
      for (const quarn_test::Special_kind& k : quarn_test::Special_kinds())
        if (std::string(k.text) == kind) {
          (void)platform::Remove_all(at);
          ASSERT_TRUE(quarn_test::Make_special(k, at)) << at;
        }
    };
  };
  auto mode = [](uint32_t m) { return [m](const std::string& at) { ASSERT_EQ(::chmod(at.c_str(), m), 0) << at; }; };
  auto handed = [](const std::string& at) { Chown_all(at, ACCOUNT); };
  struct Case {
    std::string what;            // the fault it stands for
    std::string rel;             // where it is planted ("" the instance itself)
    std::function<void(const std::string&)> plant;  // given the planted path
    std::string wrong;           // what the refusal says is wrong
    bool ownership;              // the mend: chown and chmod (else the real file put back)
    bool needs_root;
    std::vector<std::string> extra = {};
  };
  const std::string host = host_;
  const std::string runs_as = "this server runs as " + Account(::geteuid());
  const std::vector<Case> cases = {
      {"1: a database directory handed to the account, a link at its table file", db_dir_,
       [&](const std::string& at) {
         link_to(host + "/passwd")(at.substr(0, at.size() - db_dir_.size()) + table_);
         handed(at);
       },
       runs_as, true, true},
      {"1: a table file as a link to a host file", table_, link_to(host + "/passwd"),
       "only directories and regular files belong there", false, false},
      {"1: a table file of the account", table_, handed, runs_as, true, true},
      {"2: a journal as a link to a host file of 256 KB", quarn::Journal_path("journals", 0), link_to(host + "/big"),
       "only directories and regular files belong there", false, false},
      {"3: the log file as a link to a host file", "logging/quarn1.log", link_to(host + "/passwd"),
       "only directories and regular files belong there", false, false, {"-logpath", "quarn1.log"}},
      {"4: data as a link to a host directory", "data", link_to(host + "/tree"), "a directory is expected there",
       false, false},
      {"5: the lock file with a second name outside",
       quarn::INSTANCE_LOCK_FILE,
       [host](const std::string& at) {
         ASSERT_FALSE(platform::Remove_entry(at));
         ASSERT_EQ(::link((host + "/lockfile").c_str(), at.c_str()), 0);
       },
       "it has 2 names, which may lie anywhere on its file system", false, false},
      {"6: master.db as a link to another instance's catalogue", "master.db",
       [host](const std::string& at) {
         ASSERT_FALSE(platform::Rename(at, host + "/other.db"));
         ASSERT_FALSE(platform::Make_symlink(host + "/other.db", at));
       },
       "a regular file is expected there", false, false},
      {"7: index as a link to a host directory", "index", link_to(host + "/tree"), "a directory is expected there",
       false, false},
      {"7: tempdir as a link to a host directory", "tempdir", link_to(host + "/tree"),
       "a directory is expected there", false, false},
      {"8: listener_address.cfg as a link to a host file", "listener_address.cfg", link_to(host + "/shadow"),
       "a regular file is expected there", false, false},
      {"8: version as a link to a host file", "version", link_to(host + "/shadow"), "a regular file is expected there",
       false, false},
      {"9: a FIFO at listener_address.cfg", "listener_address.cfg", special("FIFO"),
       "a regular file is expected there", false, false},
      {"9: a FIFO at version", "version", special("FIFO"), "a regular file is expected there", false, false},
      {"9: a FIFO at master.db-journal", "master.db-journal", special("FIFO"), "a regular file is expected there",
       false, false},
      {"9: a socket beside the table files", schema_dir_ + "/sock", special("socket"),
       "only directories and regular files belong there", false, false},
      {"9: a device in tempdir", "tempdir/null", special("character device"),
       "only directories and regular files belong there", false, true},
      {"the whole instance handed to the account", "", handed, runs_as, true, true},
      {"the instance writable by its group", "", mode(0770), "it can be changed by its group", true, false},
      {"the instance writable by everyone", "", mode(0777), "it can be changed by its group and all other accounts",
       true, false},
      {"data writable by others", "data", mode(0703), "it can be changed by all other accounts", true, false},
      {"master.db writable by its group", "master.db", mode(0660), "it can be changed by its group", true, false},
      {"bulkdir as a link", "bulkdir", link_to(host + "/tree"),
       "a directory is expected there (its owner and mode are free, 1777 works)", false, false},
      {"dumpdir as a regular file", "dumpdir",
       [](const std::string& at) {
         ASSERT_FALSE(platform::Remove_all(at));
         ASSERT_FALSE(platform::Write_whole_file(at, "x\n"));
       },
       "a directory is expected there (its owner and mode are free, 1777 works)", false, false},
  };
  // Each case on a copy of its own, planted first; then the starts, a few
  // at a time.
  struct Planted {
    const Case* c;
    std::string dir;
    std::vector<std::string> tree;
    quarn_test::Entry lock_at;
    std::string lock_text;
    Refused_start start;
  };
  std::vector<std::unique_ptr<Planted>> planted;
  for (const Case& c : cases) {
    if (c.needs_root && !Is_root()) {
      std::printf("not root: not tried: %s\n", c.what.c_str());
      continue;
    }
    auto pl = std::make_unique<Planted>();
    pl->c = &c;
    pl->dir = Copy_instance("plant" + std::to_string(planted.size()));
    const std::string& dir = pl->dir;
    const std::string at = c.rel.empty() ? dir : dir + "/" + c.rel;
    c.plant(at);
    if (HasFatalFailure()) return;
    pl->lock_at = quarn_test::Entry_at(dir + "/" + quarn::INSTANCE_LOCK_FILE);
    pl->lock_text = platform::Read_whole_file(dir + "/" + quarn::INSTANCE_LOCK_FILE).first;
    pl->tree = Tree(dir);
    const std::string tail =
        c.ownership ? "The server serves only an instance directory that no other account can change: run \"chown -R " +
                          me + " " + dir + "\" and \"chmod -R go-w " + dir +
                          "\", or run the server as the account that owns the directory"
                    : "The server follows no link and opens no FIFO, socket, device or file of several names in its "
                      "instance directory: put ";
    pl->start.when = c.what;
    pl->start.want = {"instance directory \"" + dir + "\" is not trusted: " + Described(at) + ": " + c.wrong + ". " +
                      tail};
    planted.push_back(std::move(pl));
  }
  Remember_host();
  constexpr size_t AT_ONCE = 4;
  for (size_t first = 0; first < planted.size(); first += AT_ONCE) {
    const size_t end = std::min(planted.size(), first + AT_ONCE);
    for (size_t i = first; i < end; ++i) Begin(planted[i]->start, planted[i]->dir, planted[i]->c->extra);
    for (size_t i = first; i < end; ++i) {
      Planted& pl = *planted[i];
      Expect_refused(pl.start);
      // Nothing of the instance changed either: no lock file taken or made.
      EXPECT_EQ(Tree(pl.dir), pl.tree) << pl.c->what;
      EXPECT_EQ(quarn_test::Entry_at(pl.dir + "/" + quarn::INSTANCE_LOCK_FILE), pl.lock_at) << pl.c->what;
      EXPECT_EQ(platform::Read_whole_file(pl.dir + "/" + quarn::INSTANCE_LOCK_FILE).first, pl.lock_text)
          << pl.c->what;
    }
  }
  Expect_host_unchanged("after every planted start");
  // The instance as the server left it starts.
  Server_process p;
  Start(p);
  Stop(p);
}

// Handed to the account, the instance is refused with the way out that
// names that account.
TEST_F(Instance_trust, An_instance_of_another_account_names_its_owner) {
  if (!Is_root()) GTEST_SKIP() << "not root: no instance of another account is made";
  Chown_all(inst_, ACCOUNT);
  Remember_host();
  Expect_refused_start(inst_, {},
                       {"instance directory \"" + inst_ + "\" is not trusted: \"" + inst_ + "\" is a directory of " +
                            Account(ACCOUNT) + ", mode 0700: this server runs as " + Account(0) + ".",
                        "or run the server as the account that owns the directory, " + Account(ACCOUNT) + "."},
                       "an instance of the account");
  Expect_host_unchanged("an instance of the account");
}

// -install refuses a directory another account owns or can write, and
// makes nothing in it; what it makes does not depend on the umask.
TEST_F(Instance_trust, Install_refuses_a_directory_others_can_change_and_makes_private_files) {
  struct Case {
    std::string what;
    uint32_t mode;
    bool handed;
    std::string wrong;
  } cases[] = {
      {"a directory of the account", 0700, true, "this server runs as " + Account(::geteuid())},
      {"a directory others can write", 0777, false, "it can be changed by its group and all other accounts"},
      {"a directory its group can write", 0770, false, "it can be changed by its group"},
  };
  int n = 0;
  for (const Case& c : cases) {
    if (c.handed && !Is_root()) continue;
    const std::string dir = root_ + "/new" + std::to_string(n++);
    ASSERT_FALSE(platform::Make_directory(dir, c.mode));
    if (c.handed) Chown_all(dir, ACCOUNT);
    Server_process p;
    p.Start({"-install", "-dir=" + dir, "-server_default_collation=en_ci_ai", "-server_default_language=en-us"},
            {std::string("QUARN_SA_PASSWORD=") + quarn_server_test::PASSWORD});
    EXPECT_EQ(p.Wait_exit(std::chrono::seconds(30)), 1) << c.what << "\n" << p.Err();
    EXPECT_NE(p.Err().find("instance directory \"" + dir + "\" is not trusted: " + Described(dir) + ": " + c.wrong),
              std::string::npos)
        << c.what << "\n" << p.Err();
    EXPECT_EQ(Tree(dir), std::vector<std::string>{}) << c.what;
  }

  // Under a mask that would widen (002) or narrow (0277) what it asks for:
  // directories 0700 (bulkdir and dumpdir 0770, to be shared with a
  // group), files 0600, all the installer's; and it starts and serves.
  for (const mode_t mask : {mode_t{002}, mode_t{0277}}) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mask));
    const std::string what = std::string("umask ") + octal;
    const std::string dir = root_ + "/umask" + octal;
    ASSERT_FALSE(platform::Make_directory(dir, 0700));
    auto started_under_mask = [mask](Server_process& p, const std::vector<std::string>& args,
                                     const std::vector<std::string>& env) {
      const mode_t old = ::umask(mask);
      p.Start(args, env);
      ::umask(old);
    };
    Server_process install;
    started_under_mask(install,
                       {"-install", "-dir=" + dir, "-server_default_collation=en_ci_ai",
                        "-server_default_language=en-us", "-listener_address=" + addr_},
                       {std::string("QUARN_SA_PASSWORD=") + quarn_server_test::PASSWORD});
    ASSERT_EQ(install.Wait_exit(), 0) << what << "\n" << install.Err();
    Server_process p;
    started_under_mask(p, {"-dir", dir}, {});
    ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << what << "\n" << p.Err();
    auto s = Login();
    ASSERT_NE(s, nullptr) << what;
    Expect_table(*s, "mdb", "CREATE INDEX i ON mdb..t (a)", {});
    Expect_ok(*s, "INSERT INTO mdb..t VALUES (1)");
    s.reset();
    Stop(p);
    const std::vector<std::string> made = Tree(dir);
    EXPECT_NE(std::find(made.begin(), made.end(), "master.db"), made.end()) << what;
    for (const std::string& rel : made) {
      struct stat st;
      ASSERT_EQ(::lstat((dir + "/" + rel).c_str(), &st), 0) << rel;
      const bool shared = rel == "bulkdir" || rel == "dumpdir";
      const unsigned want = S_ISDIR(st.st_mode) ? (shared ? 0770u : 0700u) : 0600u;
      EXPECT_TRUE(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) << what << ": " << rel;
      EXPECT_EQ(st.st_mode & 07777, want) << what << ": " << rel;
      EXPECT_EQ(st.st_uid, ::geteuid()) << what << ": " << rel;
    }
  }
}

// A log file outside the instance: only where no other account can
// replace it (a sticky directory is such a place), never through a link,
// never another account's file or one of several names; and a FIFO there
// is refused, never waited on.
TEST_F(Instance_trust, A_log_file_outside_lies_only_where_no_other_account_can_change_it) {
  struct Case {
    std::string what;
    std::function<void(const std::string& dir, const std::string& file)> plant;
    std::string refused_at;  // "" when the log file is written; "dir", "parent" or "file"
    std::string wrong;
    bool needs_root = false;
  };
  const std::string host = host_;
  const std::vector<Case> cases = {
      {"a new file in a private directory", [](const std::string&, const std::string&) {}, "", ""},
      {"an own file appended to",
       [](const std::string&, const std::string& f) { ASSERT_FALSE(platform::Write_whole_file(f, "before\n")); }, "",
       ""},
      {"a sticky directory everyone can write",
       [](const std::string& d, const std::string&) { ASSERT_EQ(::chmod(d.c_str(), 01777), 0); }, "", ""},
      {"a directory everyone can write",
       [](const std::string& d, const std::string&) { ASSERT_EQ(::chmod(d.c_str(), 0777), 0); }, "dir",
       "it can be changed by its group and all other accounts. The log file is kept only where no other account can "
       "replace it"},
      {"a directory in one its group can write",
       [](const std::string& d, const std::string&) {
         ASSERT_EQ(::chmod(platform::Dir_part(d).c_str(), 0770), 0);
       },
       "parent", "it can be changed by its group. The log file is kept only where"},
      {"a directory of the account",
       [](const std::string& d, const std::string&) { ASSERT_EQ(::chown(d.c_str(), ACCOUNT, ACCOUNT), 0); }, "dir",
       "it belongs to another account than the server's, " + Account(::geteuid()), true},
      {"a link at the name",
       [host](const std::string&, const std::string& f) { ASSERT_FALSE(platform::Make_symlink(host + "/passwd", f)); },
       "file",
       "a regular file is expected there. The log file must be a regular file of the server's account with one name, "
       "or not exist yet (no link is followed there)"},
      {"a FIFO at the name",
       [](const std::string&, const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "file",
       "a regular file is expected there"},
      {"a second name of a host file",
       [host](const std::string&, const std::string& f) {
         ASSERT_EQ(::link((host + "/passwd").c_str(), f.c_str()), 0);
       },
       "file", "it has 2 names. The log file must be"},
      {"a file of the account",
       [](const std::string&, const std::string& f) {
         ASSERT_FALSE(platform::Write_whole_file(f, "theirs\n"));
         ASSERT_EQ(::chown(f.c_str(), ACCOUNT, ACCOUNT), 0);
       },
       "file", "it belongs to another account than the server's", true},
  };
  auto [canonical_root, ce] = platform::Canonical_path(root_);
  ASSERT_FALSE(ce);
  int n = 0;
  for (const Case& c : cases) {
    if (c.needs_root && !Is_root()) continue;
    const std::string parent = canonical_root + "/logs" + std::to_string(n++);
    const std::string dir = parent + "/in", file = dir + "/server.log";
    ASSERT_FALSE(platform::Make_directory(parent, 0700));
    ASSERT_FALSE(platform::Make_directory(dir, 0700));
    c.plant(dir, file);
    if (HasFatalFailure()) return;
    Remember_host();
    if (c.refused_at.empty()) {
      const std::string before = platform::Read_whole_file(file).first;
      Server_process p;
      p.Start({"-dir", inst_, "-logpath", file});
      // The log goes to the file once it is open: waited for there.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (platform::Read_whole_file(file).first.find("parameter READ_TIMEOUT = ") == std::string::npos &&
             p.Wait_exit(std::chrono::seconds(0)) == -1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      p.Signal(SIGTERM);
      EXPECT_EQ(p.Wait_exit(), 0) << c.what << "\n" << p.Err();
      const std::string log = platform::Read_whole_file(file).first;
      EXPECT_EQ(log.substr(0, before.size()), before) << c.what;
      EXPECT_NE(log.find("=== quarn instance \"" + inst_ + "\" is starting ==="), std::string::npos) << c.what;
      EXPECT_NE(log.find("server has been shutdown normally."), std::string::npos) << c.what << "\n" << log;
      struct stat st;
      ASSERT_EQ(::lstat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what;
      EXPECT_EQ(st.st_uid, ::geteuid()) << c.what;
    } else {
      const std::string at = c.refused_at == "dir" ? dir : c.refused_at == "parent" ? parent : file;
      const quarn_test::Entry before = quarn_test::Entry_at(file);
      Server_process p;
      p.Start({"-dir", inst_, "-logpath", file});
      EXPECT_EQ(p.Wait_exit(std::chrono::seconds(30)), 1) << c.what << "\n" << p.Err();
      EXPECT_NE(p.Err().find("option -logpath: " + Described(at) + ": " + c.wrong), std::string::npos)
          << c.what << "\n" << p.Err();
      EXPECT_EQ(quarn_test::Entry_at(file), before) << c.what;
    }
    Expect_host_unchanged(c.what);
  }
}

// bulkdir shared with everyone (1777), holding a file of another account:
// BULK INSERT loads it, a root server included; the instance around it
// stays the server's.
TEST_F(Instance_trust, A_shared_bulkdir_hands_files_to_bulk_insert) {
  ASSERT_EQ(::chmod(P("bulkdir").c_str(), 01777), 0);
  ASSERT_FALSE(platform::Write_whole_file(P("bulkdir/theirs.txt"), "7\n8\n", 0644));
  if (Is_root()) {
    ASSERT_EQ(::chown(P("bulkdir/theirs.txt").c_str(), ACCOUNT, ACCOUNT), 0);
    ASSERT_EQ(::chown(P("dumpdir").c_str(), ACCOUNT, ACCOUNT), 0);
  }
  Server_process p;
  Start(p);
  auto s = Login();
  ASSERT_NE(s, nullptr);
  Expect_table(*s, "fdb", "BULK INSERT fdb..t FROM 'theirs.txt' WITH (KEEPNULLS)", {{"7"}, {"8"}});
  Expect_ok(*s, "DUMP LOGINS TO 'logins.sql'");
  s.reset();
  Stop(p);
}

// A server run as the account on an instance of its own: installed,
// started, serving, and every file it made the account's.
TEST_F(Instance_trust, A_server_of_another_account_serves_its_own_instance) {
  if (!Is_root()) GTEST_SKIP() << "not root: the server cannot be run as another account";
  if (platform::Stat_kind("/usr/bin/setpriv", true).first != platform::File_kind::REGULAR)
    GTEST_SKIP() << "no setpriv to run the server as another user";
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  const pid_t probe = ::fork();
  if (probe == 0)
    ::_exit(::setuid(ACCOUNT) == 0 && ::access(quarn_server_test::Server_binary().c_str(), X_OK) == 0 ? 0 : 1);
  int st = 0;
  ASSERT_EQ(::waitpid(probe, &st, 0), probe);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) GTEST_SKIP() << "the account cannot run the server";
  const std::string dir = root_ + "/own";
  ASSERT_FALSE(platform::Make_directory(dir, 0700));
  ASSERT_EQ(::chown(dir.c_str(), ACCOUNT, ACCOUNT), 0);
  auto as_account = [](const std::vector<std::string>& args) {
    std::vector<std::string> a{"--reuid=65534", "--regid=65534", "--clear-groups", quarn_server_test::Server_binary()};
    a.insert(a.end(), args.begin(), args.end());
    return a;
  };
  {
    Server_process install;
    install.Start(as_account({"-install", "-dir=" + dir, "-server_default_collation=en_ci_ai",
                              "-server_default_language=en-us", "-listener_address=" + addr_}),
                  {std::string("QUARN_SA_PASSWORD=") + quarn_server_test::PASSWORD}, "/usr/bin/setpriv");
    ASSERT_EQ(install.Wait_exit(), 0) << install.Err();
  }
  Server_process p;
  p.Start(as_account({"-dir", dir}), {}, "/usr/bin/setpriv");
  ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << p.Err();
  auto s = Login();
  ASSERT_NE(s, nullptr);
  Expect_table(*s, "odb", "INSERT INTO odb..t VALUES (5), (6)", {{"5"}, {"6"}});
  s.reset();
  Stop(p);
  for (const std::string& rel : Tree(dir)) {
    struct stat est;
    ASSERT_EQ(::lstat((dir + "/" + rel).c_str(), &est), 0) << rel;
    EXPECT_EQ(est.st_uid, ACCOUNT) << rel;
  }
  // Root, by hand, on the account's instance: refused, nothing taken.
  Expect_refused_start(dir, {}, {"\"" + dir + "\" is a directory of " + Account(ACCOUNT)}, "root on it");
}

}  // namespace
