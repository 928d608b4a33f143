#include "quarn_server/log_file.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/localtime.h"
#include "platform/ownership.h"
#include "platform/stream.h"
#include "quarn/sprintf.h"

namespace quarn_server {

namespace {

constexpr uint64_t DEFAULT_MAX_MB = 100;

// Proleptic Gregorian date of a day count from 1970-01-01.
platform::Civil_time utc_civil(int64_t unix_seconds) {
  int64_t days = unix_seconds / 86400;
  int64_t secs = unix_seconds % 86400;
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  platform::Civil_time c;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  return c;
}

// The stem and the extension of the last element ("server", ".log").
std::pair<std::string, std::string> split_ext(const std::string& base) {
  size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return {base, ""};
  return {base.substr(0, dot), base.substr(dot)};
}

}  // namespace

Rotating_log_file::Rotating_log_file(Log_file_place place, uint64_t max_size_mb, uint64_t max_backups,
                                     bool local_time)
    : place_(std::move(place)),
      max_bytes_((max_size_mb == 0 ? DEFAULT_MAX_MB : std::min<uint64_t>(max_size_mb, UINT64_MAX >> 21)) * 1048576),
      max_backups_(max_backups),
      local_time_(local_time) {}

std::string Rotating_log_file::Backup_name(int64_t unix_seconds, int32_t millis) const {
  platform::Civil_time c;
  if (local_time_) {
    auto [lc, e] = platform::Local_civil_time(unix_seconds);
    c = e ? utc_civil(unix_seconds) : lc;
  } else {
    c = utc_civil(unix_seconds);
  }
  auto [stem, ext] = split_ext(place_.name);
  return platform::Join_path({platform::Dir_part(place_.shown),
                              quarn::Sprintf("%s-%04d-%02d-%02dT%02d-%02d-%02d.%03d%s", stem, c.year, c.month, c.day,
                                             c.hour, c.minute, c.second, millis, ext)});
}

platform::Sys_err Rotating_log_file::make_missing_directories() {
  const uint32_t euid = platform::Effective_user_id();
  while (!place_.missing.empty()) {
    const std::string& name = place_.missing.front();
    // One that came meanwhile is taken only as the server would have made
    // it: a directory of its own that nobody else can write (rule 2).
    if (platform::Sys_err me = platform::Make_directory_at(place_.dir, name, 0700); me && !me.Is_exist()) return me;
    auto [sub, oe] = platform::Open_subdirectory_at(place_.dir, name);
    if (oe) return oe;
    auto [st, se] = platform::Status_of(sub);
    if (se) return se;
    if (st.uid != euid || st.Writable_by_group() || st.Writable_by_others())
      return platform::Sys_err{platform::Make_perr(sub.Name() + " is not a directory of this process's account that "
                                                                "no other account can write"),
                               EPERM};
    place_.dir = std::move(sub);
    place_.missing.erase(place_.missing.begin());
  }
  return {};
}

platform::Sys_err Rotating_log_file::open_file() {
  if (platform::Sys_err e = make_missing_directories()) return e;
  // Never through a link at the name, never a FIFO waited on, never a
  // file of another account or of several names (rule 6).
  auto [f, e] = platform::Open_own_file_at(place_.dir, place_.name, 0600);
  if (e) return e;
  auto [size, se] = f.Size();
  if (se) return se;
  file_ = std::move(f);
  size_ = size;
  return {};
}

platform::Sys_err Rotating_log_file::rotate() {
  // Only the file being written is renamed: what stands at its name when
  // it was moved away (another file, a directory) is left as it is, and
  // the new file is started at the name as at the first write.
  auto [written, we] = platform::Status_of(file_);
  if (we) return we;
  auto [at, ae] = platform::Status_at(place_.dir, place_.name);
  if (ae) return ae;
  if (platform::Sys_err e = file_.Close()) return e;
  if (at.kind != platform::File_kind::REGULAR || at.id != written.id) return open_file();
  auto [now, te] = platform::Realtime_now();
  const std::string backup = platform::Base_name(Backup_name(now.unix_seconds, now.nanoseconds / 1000000));
  // Two rotations within one millisecond, or a name taken by someone else
  // in a shared directory: the next free one, never over another entry.
  auto [stem, ext] = split_ext(backup);
  std::string to = backup;
  for (int n = 1;; ++n) {
    platform::Sys_err re = platform::Rename_exclusive_at(place_.dir, place_.name, to);
    if (!re) break;
    if (!re.Is_exist() || n > 1000) return re;
    to = quarn::Sprintf("%s.%d%s", stem, n, ext);
  }
  remove_old_backups();
  return open_file();
}

void Rotating_log_file::remove_old_backups() {
  if (max_backups_ == 0) return;
  auto [stem, ext] = split_ext(place_.name);
  auto [names, e] = platform::List_directory(place_.dir);
  if (e) return;
  std::vector<std::string> backups;
  const std::string lead = stem + "-";
  const uint32_t euid = platform::Effective_user_id();
  for (const auto& n : names) {
    if (n.size() <= lead.size() + ext.size() || n.compare(0, lead.size(), lead) != 0 ||
        n.compare(n.size() - ext.size(), ext.size(), ext) != 0)
      continue;
    // In a directory that others may write (sticky, as /tmp) a name of
    // the same form may be theirs: only the server's own files of one
    // name count.  A second name of a file of the server's account that
    // another account may link (one it can read and write) is not a copy:
    // counted, a few of them named to sort last would have every real
    // copy removed.
    auto [st, se] = platform::Status_at(place_.dir, n);
    if (!se && st.kind == platform::File_kind::REGULAR && st.uid == euid && st.links == 1) backups.push_back(n);
  }
  // The time stamp in the names sorts them from the oldest.
  std::sort(backups.begin(), backups.end());
  while (backups.size() > max_backups_) {
    (void)platform::Remove_file_at(place_.dir, backups.front());
    backups.erase(backups.begin());
  }
}

platform::Sys_err Rotating_log_file::Write(std::string_view line) {
  if (failure_) {
    platform::Fd_stream err(2);
    (void)err.Write(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    return failure_;
  }
  platform::Sys_err e;
  if (!file_.Is_open()) e = open_file();
  if (!e && size_ > 0 && static_cast<uint64_t>(size_) + line.size() > max_bytes_) e = rotate();
  if (!e) e = file_.Write_at(line.data(), line.size(), size_);
  if (e) {
    failure_ = e;
    // Once the file has taken lines, the failure and the line are not lost
    // (at the start, the server itself says why it cannot log and ends).
    if (wrote_) {
      platform::Fd_stream err(2);
      const std::string notice = quarn::Sprintf("LOGGING FILE ERROR: %s; the log goes on here\n", e.Text());
      (void)err.Write(reinterpret_cast<const uint8_t*>(notice.data()), notice.size());
      (void)err.Write(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    }
    return e;
  }
  wrote_ = true;
  size_ += static_cast<int64_t>(line.size());
  return {};
}

platform::Sys_err Rotating_log_file::Sync() {
  if (!file_.Is_open()) return {};
  return file_.Sync();
}

}  // namespace quarn_server
