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
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/test_child.h"
#include "platform/test_special_files.h"
#include "platform/test_wait.h"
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
  // The log rotated at 1 MB, one copy kept.
  void Rotate_at_one_megabyte() {
    Server_process p;
    Start(p);
    auto s = Login();
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "ALTER SERVER PARAMETER SET server_logging_max_size = 1\n"
                  "ALTER SERVER PARAMETER SET server_logging_max_count = 1");
    s.reset();
    Stop(p);
  }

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
    // The mend gives the instance to the server's account only when an
    // owner is wrong, and offers the instance's owner only when that is
    // another account.
    const bool owner_wrong = c.wrong == runs_as;
    const std::string other_owner =
        c.rel.empty() && owner_wrong
            ? "run the server as the account that owns the directory, " + Account(ACCOUNT) +
                  ", after running as that account: chmod go-rw " + dir + " && find " + dir +
                  " -mindepth 1 -maxdepth 1 ! -name bulkdir ! -name dumpdir ! -type l -exec chmod -R go-rwx {} +; or "
            : "";
    const std::string tail =
        !c.ownership ? "The server follows no link and opens no FIFO, socket, device or file of several names in its "
                       "instance directory: put "
        : owner_wrong
            ? "The server serves only an instance directory that no other account can change; to make this one its "
              "own and private, " + other_owner + "run: chown " + me + " " + dir + " && chmod go-rw " + dir +
                  " && find " + dir + " -mindepth 1"
            : "The server serves only an instance directory that no other account can change; to make this one "
              "private, run: chmod go-rw " + dir + " && find " + dir + " -mindepth 1";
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
                        "run the server as the account that owns the directory, " + Account(ACCOUNT) +
                            ", after running as that account: chmod go-rw " + inst_ + " && find ",
                        "{} +; or run: chown " + Chown_name(0) + " " + inst_ + " && "},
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

  // A directory the installer made readable by others (mkdir under umask
  // 022): -install takes the read bits away, keeps the execute bits (a
  // group reaches bulkdir through them), and the instance starts without
  // the warning of what others can read.
  {
    const std::string dir = root_ + "/readable";
    ASSERT_FALSE(platform::Make_directory(dir, 0755));
    Server_process install;
    install.Start({"-install", "-dir=" + dir, "-server_default_collation=en_ci_ai", "-server_default_language=en-us",
                   "-listener_address=" + addr_},
                  {std::string("QUARN_SA_PASSWORD=") + quarn_server_test::PASSWORD});
    ASSERT_EQ(install.Wait_exit(), 0) << install.Err();
    struct stat st;
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0711u);
    Server_process p;
    p.Start({"-dir", dir}, {});
    ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << p.Err();
    Stop(p);
    EXPECT_EQ(p.Err().find("can be read by other accounts"), std::string::npos) << p.Err();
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

// The shell command of a refusal's or warning's mend: the end of its line,
// after its last "run: ".
std::string Mend_of(const std::string& line) {
  const size_t at = line.rfind("run: ");
  if (at == std::string::npos) return "";
  std::string mend = line.substr(at + 5);
  if (const size_t end = mend.find('\n'); end != std::string::npos) mend.resize(end);
  return mend;
}

// The mend run by a shell exactly as printed: its exit status.  With
// `uid`, run as that account (through setpriv, as root).
int Run_by_shell(const std::string& mend, uid_t uid = ::geteuid()) {
  quarn_test::Child sh;
  const std::string id = std::to_string(uid);
  const bool started =
      uid == ::geteuid()
          ? sh.Start("/bin/sh", {"-c", mend}, {"PATH=/usr/bin:/bin"}, "")
          : sh.Start("/usr/bin/setpriv", {"--reuid=" + id, "--regid=" + id, "--clear-groups", "/bin/sh", "-c", mend},
                     {"PATH=/usr/bin:/bin"}, "/");
  if (!started) return -1;
  const int rc = sh.Wait_exit(std::chrono::seconds(60));
  EXPECT_EQ(sh.Err(), "") << mend;
  return rc;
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
  // A file of root's there, as an older build run by root left it: the
  // account's server is refused with the chown that root alone can run,
  // and says so; run as printed by root, the account's server serves.
  ASSERT_EQ(::chown((dir + "/master.db").c_str(), 0, 0), 0);
  {
    Server_process refused;
    refused.Start(as_account({"-dir", dir}), {}, "/usr/bin/setpriv");
    ASSERT_EQ(refused.Wait_exit(std::chrono::seconds(30)), 1) << refused.Err();
    const std::string err = refused.Err();
    EXPECT_EQ(Count_lines(err), 1) << err;
    const std::string want = "\"" + dir + "/master.db\" is a regular file of " + Account(0) +
                             ", mode 0600: this server runs as " + Account(ACCOUNT) +
                             ". The server serves only an instance directory that no other account can change; to "
                             "make this one its own and private, have root run: chown " + Chown_name(ACCOUNT) + " " +
                             dir + " && ";
    EXPECT_NE(err.find(want), std::string::npos) << "want: " << want << "\n" << err;
    const std::string mend = Mend_of(err);
    ASSERT_EQ(mend.rfind("chown ", 0), 0u) << err;
    ASSERT_EQ(Run_by_shell(mend), 0) << mend;
  }
  Server_process again;
  again.Start(as_account({"-dir", dir}), {}, "/usr/bin/setpriv");
  ASSERT_TRUE(again.Wait_for("parameter READ_TIMEOUT = ")) << again.Err();
  Stop(again);
  struct stat cat;
  ASSERT_EQ(::lstat((dir + "/master.db").c_str(), &cat), 0);
  EXPECT_EQ(cat.st_uid, ACCOUNT);
}

class Log_rotation : public Instance_trust {
 protected:
  void SetUp() override {
    Instance_trust::SetUp();
    if (HasFatalFailure()) return;
    Rotate_at_one_megabyte();
  }
};

// Rotation renames only the file the server writes.  The log is changed
// while the server runs, before its next line rotates it: made read-only,
// it is rotated as ever; moved away, with a directory or another file put
// at its name, what stands there is left as it is (never renamed as a
// rotated copy): the directory refuses the new file, so the lines go on to
// standard error after one line that says so, and a file of the server's
// account is appended to.
TEST_F(Log_rotation, Only_the_log_file_written_is_renamed) {
  // Room for the start-up's lines, not for many more.
  const std::string filled(1048576 - 8192, 'o');
  // Each refused login's line names the login: lines of 4 KB, the first of
  // a run in full, then at 2, 4, 8 ... refusals in a row.
  const std::string line = "lines" + std::string(4000, 'x');
  struct Case {
    std::string what;
    std::string change;  // "read-only", "directory", "file"
  };
  const Case cases[] = {
      {"made read-only", "read-only"},
      {"moved away, a directory put at its name", "directory"},
      {"moved away, another file of the server's account put at its name", "file"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string d = root_ + "/logs" + std::to_string(n++);
    ASSERT_FALSE(platform::Make_directory(d, 0700));
    const std::string log = d + "/q.log";
    ASSERT_FALSE(platform::Write_whole_file(log, filled, 0600));
    Server_process p;
    p.Start({"-dir", inst_, "-logpath", log});
    ASSERT_TRUE(quarn_test::Eventually(
        [&] { return platform::Read_whole_file(log).first.find("parameter READ_TIMEOUT = ") != std::string::npos; },
        std::chrono::milliseconds(60000)))
        << c.what << "\n"
        << p.Err();
    if (c.change == "read-only") {
      ASSERT_EQ(::chmod(log.c_str(), 0400), 0);
    } else {
      ASSERT_FALSE(platform::Rename(log, d + "/moved"));
      if (c.change == "directory") {
        ASSERT_FALSE(platform::Make_directory(log, 0700));
        ASSERT_FALSE(platform::Write_whole_file(log + "/inside", "kept\n", 0600));
      } else {
        ASSERT_FALSE(platform::Write_whole_file(log, "another file\n", 0600));
      }
    }
    // Lines until the rotation's outcome shows where the next ones go.
    auto rotated = [&] {
      if (c.change == "directory") return p.Err().find(line) != std::string::npos;
      const std::string now = platform::Read_whole_file(log).first;
      return now.rfind(c.change == "file" ? "another file\n" : "quarn:", 0) == 0 &&
             now.find(line) != std::string::npos;
    };
    ASSERT_TRUE(quarn_test::Eventually(
        [&] {
          (void)quarnlib::Connect(addr_, line, "not the password", "", {}, 0);
          return rotated();
        },
        std::chrono::milliseconds(60000)))
        << c.what << "\n"
        << p.Err();
    Stop(p);
    std::vector<std::string> want;
    if (c.change == "read-only") {
      const std::vector<std::string> names = Tree(d);
      ASSERT_EQ(names.size(), 2u) << c.what;
      EXPECT_EQ(names[0].rfind("q-20", 0), 0u) << c.what;
      EXPECT_EQ(names[1], "q.log") << c.what;
      const std::string copy = platform::Read_whole_file(d + "/" + names[0]).first;
      EXPECT_EQ(copy.rfind(filled, 0), 0u) << c.what;
      struct stat st;
      ASSERT_EQ(::lstat(log.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what;
      continue;
    }
    EXPECT_EQ(Tree(d), (c.change == "directory" ? std::vector<std::string>{"moved", "q.log", "q.log/inside"}
                                                : std::vector<std::string>{"moved", "q.log"}))
        << c.what;
    EXPECT_EQ(platform::Read_whole_file(d + "/moved").first.rfind(filled, 0), 0u) << c.what;
    if (c.change == "directory") {
      EXPECT_EQ(platform::Read_whole_file(log + "/inside").first, "kept\n") << c.what;
      // Said once on standard error, followed by the line that met it.
      const std::string err = p.Err();
      const std::string notice =
          "LOGGING FILE ERROR: not a regular file (directory): " + log + "; the log goes on here\n";
      const size_t said = err.find(notice);
      ASSERT_NE(said, std::string::npos) << err;
      EXPECT_EQ(err.find("LOGGING FILE ERROR", said + 1), std::string::npos) << err;
      const size_t next = said + notice.size();
      EXPECT_EQ(err.compare(next, 6, "quarn:"), 0) << err;
      EXPECT_LT(err.find(line, next), err.find('\n', next)) << err;
    } else {
      EXPECT_EQ(platform::Read_whole_file(log).first.rfind("another file\nquarn:", 0), 0u) << c.what;
    }
  }
}

// Of the files named as rotated copies, only the server's own of one name
// count: two more names of a file of the server's account, named to sort
// after every copy (as another account that may read and write that file
// could link it in a shared directory), neither push the real copies out
// nor are removed.
TEST_F(Log_rotation, Second_names_in_the_log_directory_are_no_copies) {
  const std::string d = root_ + "/logs";
  ASSERT_FALSE(platform::Make_directory(d, 0700));
  const std::string log = d + "/q.log";
  const std::string full(1048576, 'o');
  ASSERT_FALSE(platform::Write_whole_file(log, full, 0600));  // the first line rotates it
  const std::string old = d + "/q-2000-01-01T00-00-00.000.log";
  ASSERT_FALSE(platform::Write_whole_file(old, "own, old\n", 0600));
  const std::string decoy = root_ + "/decoy";
  ASSERT_FALSE(platform::Write_whole_file(decoy, "decoy\n", 0666));
  const std::vector<std::string> planted = {"q-9998-01-01T00-00-00.000.log", "q-9999-01-01T00-00-00.000.log"};
  for (const std::string& name : planted) ASSERT_EQ(::link(decoy.c_str(), (d + "/" + name).c_str()), 0) << name;
  Server_process p;
  p.Start({"-dir", inst_, "-logpath", log});
  ASSERT_TRUE(quarn_test::Eventually(
      [&] { return platform::Read_whole_file(log).first.find("parameter READ_TIMEOUT = ") != std::string::npos; },
      std::chrono::milliseconds(60000)))
      << p.Err();
  Stop(p);
  // The new copy kept, the old one gone, the second names as they were.
  const std::vector<std::string> names = Tree(d);
  ASSERT_EQ(names.size(), 4u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0].rfind("q-20", 0), 0u) << names[0];
  EXPECT_NE(names[0], "q-2000-01-01T00-00-00.000.log");
  EXPECT_EQ(platform::Read_whole_file(d + "/" + names[0]).first, full);
  EXPECT_EQ(names[1], planted[0]);
  EXPECT_EQ(names[2], planted[1]);
  EXPECT_EQ(names[3], "q.log");
  struct stat st;
  ASSERT_EQ(::lstat(decoy.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 3u);
  EXPECT_EQ(platform::Read_whole_file(decoy).first, "decoy\n");
}

// ---- Making an old instance private ----

// The instance's entries that the rules cover (bulkdir and dumpdir and what
// they hold aside), relative, with "." for the instance directory.
std::vector<std::string> Covered(const std::string& dir) {
  std::vector<std::string> covered{"."};
  for (const std::string& rel : Tree(dir))
    if (rel.rfind("bulkdir", 0) != 0 && rel.rfind("dumpdir", 0) != 0) covered.push_back(rel);
  return covered;
}

// "<mode> <owner>" of each entry of bulkdir and dumpdir with them.
std::vector<std::string> Shared_areas(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& rel : Tree(dir)) {
    if (rel.rfind("bulkdir", 0) != 0 && rel.rfind("dumpdir", 0) != 0) continue;
    struct stat st;
    if (::lstat((dir + "/" + rel).c_str(), &st) != 0) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    out.push_back(rel + " " + mode + " " + std::to_string(st.st_uid));
  }
  return out;
}

// An instance as older builds left it, opened up to its group or to every
// account (and parts of it, or all of it, handed to the account): refused,
// and its mend, run by a shell exactly as printed, makes it the server's
// and private, bulkdir and dumpdir left as they were; refused again for
// what the first mend did not cover, the next mend is run the same way.
// Each mend names only what applies: a chown only when an owner is wrong,
// the instance's owner only when that is another account that owns all of
// it (the owner's way is run as that account).  Then it starts without a
// warning and serves its table.
TEST_F(Instance_trust, A_refusals_mend_run_as_printed_makes_the_instance_private) {
  Make_pristine();
  if (HasFatalFailure()) return;
  struct Case {
    std::string what;
    std::string name;  // of the copy
    mode_t dirs, files;
    std::string handed;  // what is given to the account: "" nothing, "." all of it, "top" the directory alone
  };
  const std::vector<Case> cases = {
      {"0775 and 0664, as an older build under umask 002", "old002", 0775, 0664, ""},
      {"0777 and 0666, under umask 0", "old000", 0777, 0666, ""},
      {"a name that the shell must be given quoted", "old build's \"copy\" $HOME `x`", 0777, 0666, ""},
      {"its data handed to the account as well", "handed_data", 0777, 0666, "data"},
      {"all of it handed to the account", "handed_all", 0775, 0664, "."},
      // An older build run as root on a directory the user had made: the
      // files root's, the directory the user's.
      {"the directory alone handed to the account", "handed_top", 0755, 0644, "top"},
  };
  // The owner's way is run as the owner, who must reach the copies.
  const bool as_owner_too = Is_root() && platform::Stat_kind("/usr/bin/setpriv", true).first ==
                                             platform::File_kind::REGULAR;
  if (as_owner_too) {
    ASSERT_EQ(::chmod(root_.c_str(), 0711), 0);
  }
  for (const Case& c : cases) {
    if (!c.handed.empty() && !Is_root()) continue;
    const std::string dir = Copy_instance(c.name);
    for (const std::string& rel : Covered(dir)) {
      const std::string at = dir + "/" + rel;
      ASSERT_EQ(::chmod(at.c_str(), platform::Stat_kind(at, false).first == platform::File_kind::DIRECTORY ? c.dirs
                                                                                                            : c.files),
                0)
          << at;
    }
    // The shared areas as people use them: left exactly as they are.
    ASSERT_EQ(::chmod((dir + "/bulkdir").c_str(), 01777), 0);
    ASSERT_EQ(::chmod((dir + "/dumpdir").c_str(), 0777), 0);
    ASSERT_FALSE(platform::Write_whole_file(dir + "/bulkdir/theirs.txt", "7\n", 0644));
    if (Is_root()) {
      ASSERT_EQ(::chown((dir + "/bulkdir/theirs.txt").c_str(), ACCOUNT, ACCOUNT), 0);
    }
    if (c.handed == "top") {
      ASSERT_EQ(::lchown(dir.c_str(), ACCOUNT, ACCOUNT), 0);
    } else if (!c.handed.empty()) {
      Chown_all(c.handed == "." ? dir : dir + "/" + c.handed, ACCOUNT);
    }
    if (c.handed == ".") {  // but bulkdir's file stays the one who handed it
      Chown_all(dir + "/bulkdir", 0);
      ASSERT_EQ(::chown((dir + "/bulkdir/theirs.txt").c_str(), ACCOUNT, ACCOUNT), 0);
    }
    if (HasFatalFailure()) return;
    const std::vector<std::string> shared = Shared_areas(dir);
    int refusals = 0;
    for (;; ++refusals) {
      ASSERT_LT(refusals, 3) << c.what << ": still refused after three mends";
      Server_process p;
      p.Start({"-dir", dir});
      const int rc = p.Wait_exit(std::chrono::seconds(0));
      if (rc == -1 && p.Wait_for("parameter READ_TIMEOUT = ", std::chrono::seconds(60))) {
        EXPECT_EQ(p.Err().find("can be read by other accounts"), std::string::npos) << c.what << "\n" << p.Err();
        auto s = Login();
        ASSERT_NE(s, nullptr) << c.what;
        const Result r = Run_batch_text(*s, "SELECT a FROM fdb..t ORDER BY a");
        ASSERT_EQ(r.sets.size(), 1u) << c.what << "\n" << r.Describe();
        EXPECT_EQ(r.sets[0], (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"3"}})) << c.what;
        s.reset();
        Stop(p);
        break;
      }
      ASSERT_EQ(p.Wait_exit(std::chrono::seconds(30)), 1) << c.what << "\n" << p.Err();
      const std::string err = p.Err();
      ASSERT_EQ(Count_lines(err), 1) << c.what << "\n" << err;
      ASSERT_NE(err.find("instance directory \"" + dir + "\" is not trusted: "), std::string::npos) << err;
      const std::string mend = Mend_of(err);
      ASSERT_NE(mend, "") << err;
      const bool owner_wrong = err.find(": this server runs as ") != std::string::npos;
      EXPECT_EQ(mend.find("chown") != std::string::npos, owner_wrong) << c.what << "\n" << err;
      struct stat top;
      ASSERT_EQ(::lstat(dir.c_str(), &top), 0);
      bool owner_owns_all = true;
      for (const std::string& rel : Covered(dir)) {
        struct stat st;
        ASSERT_EQ(::lstat((dir + "/" + rel).c_str(), &st), 0) << rel;
        owner_owns_all = owner_owns_all && st.st_uid == top.st_uid;
      }
      EXPECT_EQ(err.find("run the server as the account that owns the directory, " + Account(top.st_uid)) !=
                    std::string::npos,
                top.st_uid != ::geteuid() && owner_owns_all)
          << c.what << "\n" << err;
      // The other way, the owner's, run as the owner: its command alone
      // makes the instance private, so the owner's server would take it.
      const std::string as_owner = "after running as that account: ";
      if (const size_t at = err.find(as_owner); at != std::string::npos) {
        const size_t from = at + as_owner.size();
        const size_t to = err.find("; or run: ", from);
        ASSERT_NE(to, std::string::npos) << err;
        ASSERT_EQ(Run_by_shell(err.substr(from, to - from), as_owner_too ? top.st_uid : ::geteuid()), 0)
            << c.what << "\n" << err;
        for (const std::string& rel : Covered(dir)) {
          struct stat st;
          ASSERT_EQ(::lstat((dir + "/" + rel).c_str(), &st), 0) << rel;
          EXPECT_EQ(st.st_mode & 077, rel == "." ? c.dirs & 011 : 0u) << c.what << ": the owner's way leaves " << rel;
        }
      }
      ASSERT_EQ(Run_by_shell(mend), 0) << c.what << "\n" << mend;
    }
    EXPECT_GE(refusals, 1) << c.what;
    for (const std::string& rel : Covered(dir)) {
      struct stat st;
      ASSERT_EQ(::lstat((dir + "/" + rel).c_str(), &st), 0) << rel;
      // The directory keeps its search bits: whoever shares bulkdir and
      // dumpdir still reaches them.
      EXPECT_EQ(st.st_mode & 077, rel == "." ? c.dirs & 011 : 0u) << c.what << ": " << rel;
      EXPECT_EQ(st.st_uid, ::geteuid()) << c.what << ": " << rel;
    }
    EXPECT_EQ(Shared_areas(dir), shared) << c.what;
  }
}

// An instance that other accounts can read but not change starts, with one
// warning line that names the first entry they can read and how many
// there are, and the mend that makes it private; run as printed, the next
// start has no warning.
TEST_F(Instance_trust, What_other_accounts_can_read_is_named_in_one_warning) {
  Make_pristine();
  if (HasFatalFailure()) return;
  struct Case {
    std::string what;
    std::function<void(const std::string& dir)> open_up;
    std::function<std::string(const std::string& dir)> first;  // described
    std::function<std::string(const std::string& dir)> how_many;
  };
  const std::vector<Case> cases = {
      {"master.db readable by its group",
       [](const std::string& d) { ASSERT_EQ(::chmod((d + "/master.db").c_str(), 0640), 0); },
       [](const std::string& d) { return Described(d + "/master.db"); },
       [](const std::string&) {
         return std::string("one of its files and directories (bulkdir and dumpdir aside) has");
       }},
      {"0755 and 0644, as an older build under umask 022",
       [](const std::string& d) {
         for (const std::string& rel : Covered(d)) {
           const std::string at = d + "/" + rel;
           const bool is_dir = platform::Stat_kind(at, false).first == platform::File_kind::DIRECTORY;
           ASSERT_EQ(::chmod(at.c_str(), is_dir ? 0755 : 0644), 0) << at;
         }
       },
       [](const std::string& d) { return Described(d); },
       [](const std::string& d) {
         return std::to_string(Covered(d).size()) + " of its files and directories (bulkdir and dumpdir aside) have";
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string dir = Copy_instance("readable" + std::to_string(n++));
    c.open_up(dir);
    if (HasFatalFailure()) return;
    const std::string want = "instance directory \"" + dir + "\" can be read by other accounts: " + c.how_many(dir) +
                             " a group or other read bit; the first: " + c.first(dir) +
                             ". The server starts; to make the instance private, run: chmod go-rw " + dir +
                             " && find " + dir;
    std::string mend;
    for (const bool warned : {true, false}) {
      Server_process p;
      p.Start({"-dir", dir});
      ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << c.what << "\n" << p.Err();
      auto s = Login();
      ASSERT_NE(s, nullptr) << c.what;
      s.reset();
      Stop(p);
      const std::string err = p.Err();
      size_t lines = 0;
      for (size_t at = err.find("can be read by other accounts"); at != std::string::npos;
           at = err.find("can be read by other accounts", at + 1))
        ++lines;
      EXPECT_EQ(lines, warned ? 1u : 0u) << c.what << "\n" << err;
      if (!warned) break;
      EXPECT_NE(err.find(want), std::string::npos) << c.what << "\nwant: " << want << "\n" << err;
      const size_t line = err.find("can be read by other accounts");
      ASSERT_NE(line, std::string::npos) << err;
      mend = Mend_of(err.substr(line));
      EXPECT_EQ(mend.find("chown"), std::string::npos) << mend;
      ASSERT_EQ(Run_by_shell(mend), 0) << mend;
    }
  }
}

// ---- The log path, as root against another account's directories ----

// Every entry below the directories, links not followed: its kind, owner,
// mode, identity and bytes (a link's target), one line each.
std::vector<std::string> Snapshot(const std::vector<std::string>& dirs) {
  std::vector<std::string> out;
  for (const std::string& top : dirs) {
    std::vector<std::string> all{top};
    for (const std::string& rel : Tree(top)) all.push_back(top + "/" + rel);
    for (const std::string& at : all) {
      struct stat st;
      if (::lstat(at.c_str(), &st) != 0) {
        out.push_back(at + " missing");
        continue;
      }
      std::string bytes;
      if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t k = ::readlink(at.c_str(), target, sizeof target);
        bytes = "-> " + std::string(target, k > 0 ? static_cast<size_t>(k) : 0);
      } else if (S_ISREG(st.st_mode)) {
        const std::string content = platform::Read_whole_file(at).first;
        bytes = std::to_string(content.size()) + " bytes " + std::to_string(std::hash<std::string>{}(content));
      }
      char mode[8];
      std::snprintf(mode, sizeof mode, "%06o", static_cast<unsigned>(st.st_mode));
      out.push_back(at + " " + mode + " uid " + std::to_string(st.st_uid) + " ino " + std::to_string(st.st_ino) +
                    " " + bytes);
    }
  }
  return out;
}

// A root server and the account's directories and links around its
// instance, all in the test's own directory (its canonical path `r_`):
//   victim   root's, 0700: a root 0600 log file of 14 bytes and files named
//            as rotated log files, what the account would have the server
//            write or remove;
//   attk     the account's, 0777, with its link sub -> victim;
//   open     root's, 0777 (not sticky), with root's link sub -> victim;
//   shared   root's, 1777, with the account's link lk and root's link rlk,
//            both -> victim;
//   priv     root's, 0700, with root's links lnk -> real, rel -> ../real2,
//            to_attk -> attk/sub, to_lk -> shared/lk, theirs -> victim (the
//            account's), and decoys named as rotated log files;
//   real     root's, 0700: a log file of 1 MiB and an old rotated copy,
//            the server's own: the first line of a start rotates it, and
//            the old copy goes (at most 1 kept);
//   real2    root's, 0700, empty.
// Decoys are compared byte for byte, and nothing in victim is opened.
class Log_path_rule : public Instance_trust {
 protected:
  void SetUp() override {
    Instance_trust::SetUp();
    if (HasFatalFailure() || !Is_root()) return;
    auto [r, e] = platform::Canonical_path(root_);
    ASSERT_FALSE(e);
    r_ = r;
    Rotate_at_one_megabyte();
    if (HasFatalFailure()) return;
    auto dir = [](const std::string& d, mode_t mode, uid_t uid) {
      ASSERT_FALSE(platform::Make_directory(d, 0700));
      ASSERT_EQ(::chmod(d.c_str(), mode), 0);
      ASSERT_EQ(::chown(d.c_str(), uid, uid), 0);
    };
    auto link = [](const std::string& target, const std::string& at, uid_t uid) {
      ASSERT_FALSE(platform::Make_symlink(target, at));
      ASSERT_EQ(::lchown(at.c_str(), uid, uid), 0);
    };
    dir(V(), 0700, 0);
    ASSERT_FALSE(platform::Write_whole_file(V() + "/q.log", "root's own 14", 0600));
    for (const char* d : {"q-2000-01-01T00-00-00.000.log", "q-2000-01-02T00-00-00.000.log", "server.log"})
      ASSERT_FALSE(platform::Write_whole_file(V() + "/" + d, std::string(d) + ": root's\n", 0600));
    dir(r_ + "/attk", 0777, ACCOUNT);
    link(V(), r_ + "/attk/sub", ACCOUNT);
    dir(r_ + "/open", 0777, 0);
    link(V(), r_ + "/open/sub", 0);
    dir(r_ + "/shared", 01777, 0);
    link(V(), r_ + "/shared/lk", ACCOUNT);
    link(V(), r_ + "/shared/rlk", 0);
    dir(r_ + "/priv", 0700, 0);
    link(r_ + "/real", r_ + "/priv/lnk", 0);
    link("../real2", r_ + "/priv/rel", 0);
    link(r_ + "/attk/sub", r_ + "/priv/to_attk", 0);
    link(r_ + "/shared/lk", r_ + "/priv/to_lk", 0);
    link(V(), r_ + "/priv/theirs", ACCOUNT);
    ASSERT_FALSE(platform::Write_whole_file(r_ + "/priv/q-2000-01-01T00-00-00.000.log", "priv's\n", 0600));
    dir(r_ + "/real", 0700, 0);
    ASSERT_FALSE(platform::Write_whole_file(r_ + "/real/q.log", std::string(1048576, 'o'), 0600));
    ASSERT_FALSE(platform::Write_whole_file(r_ + "/real/q-2000-01-01T00-00-00.000.log", "own, old\n", 0600));
    dir(r_ + "/real2", 0700, 0);
  }
  std::string V() const { return r_ + "/victim"; }

  struct Case {
    std::string what;
    std::string logpath;
    std::string lands;  // where the log is written; "" when refused
    std::string want;   // the refusal
  };
  // Each case started in turn: a refused one ends with status 1 before it
  // listens, with its line; an accepted one writes its log at `lands`, a
  // private file of root's.  Nothing of the decoys outside where it lands
  // changes, and nothing in victim is opened.
  void Run(const std::vector<Case>& cases) {
    const std::vector<std::string> areas = {V(),           r_ + "/attk", r_ + "/open", r_ + "/shared",
                                            r_ + "/priv",  r_ + "/real", r_ + "/real2"};
    for (const Case& c : cases) {
      std::vector<std::string> decoys;
      for (const std::string& a : areas)
        if (c.lands.empty() || !platform::Path_is_within(c.lands, a)) decoys.push_back(a);
      const std::vector<std::string> before = Snapshot(decoys);
      quarn_test::Open_watch opened(V());
      ASSERT_TRUE(opened.Ok());
      Server_process p;
      p.Start({"-dir", inst_, "-logpath", c.logpath});
      if (c.lands.empty()) {
        EXPECT_EQ(p.Wait_exit(std::chrono::seconds(30)), 1) << c.what << "\n" << p.Err();
        const std::string err = p.Err();
        EXPECT_NE(err.find(c.want), std::string::npos) << c.what << "\nwant: " << c.want << "\n" << err;
        EXPECT_EQ(err.find("listener address"), std::string::npos) << c.what << ": refused before it listens\n" << err;
      } else {
        const bool served = quarn_test::Eventually(
            [&] {
              return platform::Read_whole_file(c.lands).first.find("parameter READ_TIMEOUT = ") != std::string::npos ||
                     p.Wait_exit(std::chrono::seconds(0)) != -1;
            },
            std::chrono::milliseconds(60000));
        EXPECT_TRUE(served) << c.what;
        Stop(p);
        const std::string log = platform::Read_whole_file(c.lands).first;
        EXPECT_NE(log.find("=== quarn instance \"" + inst_ + "\" is starting ==="), std::string::npos) << c.what;
        EXPECT_NE(log.find("server has been shutdown normally."), std::string::npos) << c.what << "\n" << log;
        struct stat st;
        ASSERT_EQ(::lstat(c.lands.c_str(), &st), 0) << c.what;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what;
        EXPECT_EQ(st.st_uid, 0u) << c.what;
      }
      // Looked at before the snapshot, which reads them.
      EXPECT_EQ(opened.Opened(), std::vector<std::string>{}) << c.what;
      EXPECT_EQ(Snapshot(decoys), before) << c.what;
    }
  }
  std::string Refused(const std::string& at, const std::string& wrong) {
    return "option -logpath: " + Described(at) + ": " + wrong;
  }

  std::string r_;
};

// Item 1: ".." is taken away before anything is judged: an absolute path
// that goes up out of logging is judged where it leads.
TEST_F(Log_path_rule, Dot_dot_out_of_logging_is_judged_where_it_leads) {
  if (!Is_root()) GTEST_SKIP() << "not root: no directory of another account is made";
  const std::string theirs = "it belongs to another account than the server's, " + Account(0) +
                             ". The log file is kept only where no other account can replace it";
  // inst_ lies in root_, whose canonical path is r_.
  const std::string up = inst_ + "/logging/../..";
  Run({
      {"into the account's directory", up + "/attk/q.log", "", Refused(r_ + "/attk", theirs)},
      {"through the account's link", up + "/attk/sub/q.log", "", Refused(r_ + "/attk", theirs)},
      {"deeper into logging first", inst_ + "/logging/x/y/../../../../attk/sub/q.log", "",
       Refused(r_ + "/attk", theirs)},
      {"through a directory of root's that every account can write", up + "/open/sub/q.log", "",
       Refused(r_ + "/open", "it can be changed by its group and all other accounts. The log file is kept only")},
      {"up and back into logging", inst_ + "/logging/old/../q.log", inst_ + "/logging/q.log", ""},
      {"up out of the instance and back", up + "/inst/logging/back.log", inst_ + "/logging/back.log", ""},
  });
}

// Item 2: a link is followed only when it and the directory holding it are
// root's or the server's account's and no other account can write that
// directory, sticky or not; its target is judged the same way.
TEST_F(Log_path_rule, A_link_is_followed_only_where_no_other_account_could_have_put_it) {
  if (!Is_root()) GTEST_SKIP() << "not root: no link of another account is made";
  const std::string theirs = "it belongs to another account than the server's, " + Account(0) +
                             ", so the link is not followed. The log file is kept only where";
  Run({
      {"the account's link in root's sticky directory", r_ + "/shared/lk/q.log", "",
       Refused(r_ + "/shared/lk", theirs)},
      {"root's link in root's sticky directory", r_ + "/shared/rlk/q.log", "",
       Refused(r_ + "/shared/rlk", "the directory that holds it, \"" + r_ +
                                       "/shared\", can be changed by its group and all other accounts (sticky or "
                                       "not), so the link is not followed")},
      {"the account's link in root's private directory", r_ + "/priv/theirs/q.log", "",
       Refused(r_ + "/priv/theirs", theirs)},
      {"root's link into the account's directory", r_ + "/priv/to_attk/q.log", "",
       Refused(r_ + "/attk", "it belongs to another account than the server's, " + Account(0))},
      {"root's link to the account's link", r_ + "/priv/to_lk/q.log", "", Refused(r_ + "/shared/lk", theirs)},
      // Followed: the log rotated where the link leads (its own old copy
      // removed there), the decoys beside the link kept.
      {"root's link in root's private directory", r_ + "/priv/lnk/q.log", r_ + "/real/q.log", ""},
      {"root's relative link, to a directory still to make", r_ + "/priv/rel/sub/q.log", r_ + "/real2/sub/q.log", ""},
  });
  // The rotation at the first line: one copy kept, the 1 MiB file; the old
  // one gone.
  const std::vector<std::string> real = Tree(r_ + "/real");
  ASSERT_EQ(real.size(), 2u);
  EXPECT_EQ(real[0].rfind("q-20", 0), 0u);
  EXPECT_NE(real[0], "q-2000-01-01T00-00-00.000.log");
  EXPECT_EQ(platform::Read_whole_file(r_ + "/real/" + real[0]).first, std::string(1048576, 'o'));
  struct stat st;
  ASSERT_EQ(::lstat((r_ + "/real2/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// Item 3: a relative path lies under logging, ".." taken away first; one
// that leaves logging is refused before the server listens.
TEST_F(Log_path_rule, A_relative_path_stays_under_logging) {
  if (!Is_root()) GTEST_SKIP() << "not root: no directory of another account is made";
  auto leaves = [&](const std::string& to) {
    return "option -logpath: a relative path is put under the instance's logging directory and must stay there: "
           "this one leads to \"" + to + "\", outside \"" + inst_ + "/logging\".";
  };
  Run({
      {"\"..\" inside logging", "old/../q.log", inst_ + "/logging/q.log", ""},
      {"directories made below logging", "a/b/../c/q.log", inst_ + "/logging/a/c/q.log", ""},
      {"out and back in", "../logging/again.log", inst_ + "/logging/again.log", ""},
      {"out of logging", "../q.log", "", leaves(inst_ + "/q.log")},
      {"into the instance's data", "x/../../data/q.log", "", leaves(inst_ + "/data/q.log")},
      {"to the account's link", "../../attk/sub/q.log", "", leaves(root_ + "/attk/sub/q.log")},
  });
  struct stat st;
  ASSERT_EQ(::lstat((inst_ + "/logging/a/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace
