// Helpers of the client program tests: caught output streams, a scratch
// directory and environment changes undone at the end of a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "platform/files.h"
#include "quarncli/output.h"

namespace quarncli_test {

// Catches standard output and standard error while it lives.
class Caught_output {
 public:
  Caught_output() {
    quarncli::Set_output_for_test(
        [this](std::string_view t) {
          std::lock_guard lk(mu_);
          out_ += t;
        },
        [this](std::string_view t) {
          std::lock_guard lk(mu_);
          err_ += t;
        });
  }
  ~Caught_output() { quarncli::Set_output_for_test(nullptr, nullptr); }
  std::string Out() {
    std::lock_guard lk(mu_);
    return out_;
  }
  std::string Err() {
    std::lock_guard lk(mu_);
    return err_;
  }

 private:
  std::mutex mu_;
  std::string out_;
  std::string err_;
};

// A scratch directory, removed at the end.
class Scratch_dir {
 public:
  Scratch_dir() {
    auto [d, err] = platform::Make_temp_directory("/tmp/quarncli_test_");
    EXPECT_FALSE(err) << err.Text();
    dir_ = d;
  }
  ~Scratch_dir() { (void)platform::Remove_all(dir_); }
  const std::string& Path() const { return dir_; }
  std::string Write(const std::string& name, std::string_view content, uint32_t mode = 0600) {
    std::string p = platform::Join_path({dir_, name});
    auto err = platform::Write_whole_file(p, content, mode);
    EXPECT_FALSE(err) << err.Text();
    return p;
  }

 private:
  std::string dir_;
};

// Sets (or unsets, for nothing) an environment variable until the end of
// the scope.
class Env_var {
 public:
  Env_var(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Env_var() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Drops the leading "YYYY/MM/DD HH:MM:SS " of every client-log line.
inline std::string Undated(const std::string& log) {
  std::string out;
  size_t i = 0;
  while (i < log.size()) {
    size_t end = log.find('\n', i);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(i, end - i);
    if (line.size() >= 20 && line[4] == '/' && line[7] == '/' && line[13] == ':' && line[19] == ' ') {
      line = line.substr(20);
    }
    out += line;
    if (end < log.size()) out += '\n';
    i = end + 1;
  }
  return out;
}

}  // namespace quarncli_test
