// Test helpers for registries in odd states: a record edited as its owner
// could edit it, and processes that are gone (dead, or zombies nobody has
// waited for).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace quarn_test {

// Replaces the lines "key=..." of a record file; false when one is missing
// or the file cannot be rewritten.
inline bool Edit_record(const std::string& path, const std::vector<std::pair<std::string, std::string>>& lines) {
  auto [text, e] = platform::Read_whole_file(path);
  if (e) return false;
  for (const auto& [key, value] : lines) {
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return false;
    const size_t end = text.find('\n', at + 1);
    text.replace(at + 1, end - at - 1, key + "=" + value);
  }
  return !platform::Write_whole_file(path, text, 0600);
}

// The state letter and start time (field 22) of a process's stat line.
inline std::pair<char, uint64_t> Process_state(pid_t p) {
  auto [stat, e] = platform::Read_whole_file("/proc/" + std::to_string(p) + "/stat");
  const size_t paren = stat.rfind(')');
  if (e || paren == std::string::npos || paren + 2 >= stat.size()) return {0, 0};
  size_t at = paren + 2;
  for (int field = 3; field < 22; ++field) at = stat.find(' ', at) + 1;
  return {stat[paren + 2], std::stoull(stat.substr(at, stat.find(' ', at) - at))};
}

// A child that has ended and is not waited for (bounded wait for the end).
inline pid_t Make_zombie() {
  const pid_t p = ::fork();
  if (p == 0) ::_exit(0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Process_state(p).first != 'Z' && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return p;
}

// The id of a process that has ended and been waited for.
inline pid_t Dead_pid() {
  const pid_t p = ::fork();
  if (p == 0) ::_exit(0);
  ::waitpid(p, nullptr, 0);
  return p;
}

}  // namespace quarn_test
