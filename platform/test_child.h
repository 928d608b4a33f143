// A program run as a child process for the tests (the server, the client):
// standard input from /dev/null, standard output and standard error
// collected apart by a reader thread, every wait bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarn_test {

class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Makes Peak_memory_kb the child's own peak, sampled every 2 ms from its
  // counters (VmHWM) while it runs.  Call before Start.  Without it the
  // peak is rusage's, which for a child started by vfork and exec (as
  // posix_spawn does) is at least this process's own peak.
  void Watch_memory() { watch_memory_ = true; }

  // Starts `program` with `args` in the directory `cwd` and exactly the
  // environment `env` ("NAME=value" entries).  False when it cannot start.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, const std::string& cwd) {
    int err_pipe[2], out_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return false;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
      ::close(err_pipe[0]);
      ::close(err_pipe[1]);
      return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs = env;
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(err_pipe[1]);
    ::close(out_pipe[1]);
    if (rc != 0) {
      ::close(err_pipe[0]);
      ::close(out_pipe[0]);
      pid_ = -1;
      return false;
    }
    reader_ = std::thread([this, e = err_pipe[0], o = out_pipe[0]] { read_both(o, e); });
    if (watch_memory_) sampler_ = std::thread([this] { sample_memory(); });
    return true;
  }

  ~Child() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      Wait_exit(std::chrono::seconds(30));
    }
    if (reader_.joinable()) reader_.join();
    if (sampler_.joinable()) sampler_.join();
  }

  // Waits until standard output (or standard error) holds `text`; false
  // after the time-out or once the child has closed its output without it.
  bool Wait_out(const std::string& text, std::chrono::seconds timeout) { return wait_for(out_, text, timeout); }
  bool Wait_err(const std::string& text, std::chrono::seconds timeout) { return wait_for(err_, text, timeout); }

  // The exit status, or 128 + the signal that ended it; -1 after the
  // time-out.
  int Wait_exit(std::chrono::seconds timeout) {
    {
      std::unique_lock lk(mu_);
      if (!cv_.wait_for(lk, timeout, [&] { return eof_; })) return -1;
    }
    if (!exited_) {
      int st = 0;
      rusage ru{};
      if (::wait4(pid_, &st, 0, &ru) != pid_) return -1;
      if (sampler_.joinable()) sampler_.join();
      peak_memory_kb_ = watch_memory_ ? sampled_peak_kb_ : ru.ru_maxrss;
      exited_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return status_;
  }

  // The most memory the child ever had resident, in kB, once it has
  // exited (Wait_exit); -1 before.  See Watch_memory.
  long Peak_memory_kb() const { return peak_memory_kb_; }
  pid_t Pid() const { return pid_; }
  void Signal(int sig) {
    if (pid_ > 0 && !exited_) ::kill(pid_, sig);
  }
  std::string Out() {
    std::lock_guard lk(mu_);
    return out_;
  }
  std::string Err() {
    std::lock_guard lk(mu_);
    return err_;
  }

 private:
  bool wait_for(const std::string& stream, const std::string& text, std::chrono::seconds timeout) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, timeout, [&] { return stream.find(text) != std::string::npos || eof_; });
    return stream.find(text) != std::string::npos;
  }

  // Reads both pipes until both are closed.  A child that leaves a
  // grandchild holding them open would keep this going: none here does.
  void read_both(int o, int e) {
    pollfd fds[2] = {{o, POLLIN, 0}, {e, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
          continue;
        }
        std::lock_guard lk(mu_);
        (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
        cv_.notify_all();
      }
    }
    std::lock_guard lk(mu_);
    eof_ = true;
    cv_.notify_all();
  }

  // Until the child's output has closed (it has ended; it is not reaped
  // before, so its id is still its own), the highest VmHWM read.
  void sample_memory() {
    const std::string path = "/proc/" + std::to_string(pid_) + "/status";
    std::unique_lock lk(mu_);
    while (!eof_) {
      lk.unlock();
      if (FILE* f = std::fopen(path.c_str(), "re")) {
        char line[256];
        long kb = -1;
        while (std::fgets(line, sizeof line, f)) {
          if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
        }
        std::fclose(f);
        if (kb > sampled_peak_kb_) sampled_peak_kb_ = kb;
      }
      lk.lock();
      cv_.wait_for(lk, std::chrono::milliseconds(2), [&] { return eof_; });
    }
  }

  pid_t pid_ = -1;
  bool watch_memory_ = false;
  std::thread sampler_;
  long sampled_peak_kb_ = -1;  // written by the sampler alone until it is joined
  bool exited_ = false;
  int status_ = -1;
  long peak_memory_kb_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  bool eof_ = false;
};

}  // namespace quarn_test
