// Output streams of the client (see output.h).
#include "quarncli/output.h"

#include <unistd.h>

#include <exception>
#include <mutex>
#include <new>
#include <system_error>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/stream.h"

namespace quarncli {

std::atomic<bool> verbose{false};

namespace {

struct Streams {
  std::mutex out_mu;
  std::mutex err_mu;
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

Streams& S() {
  static Streams s;
  return s;
}

platform::Perr Write_fd(int fd, std::string_view text) {
  platform::Fd_stream stream(fd);
  return stream.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

void Out_write(std::string_view text) {
  auto& s = S();
  std::lock_guard lk(s.out_mu);
  if (s.out) {
    s.out(text);
  } else if (platform::Perr e = Write_fd(1, text)) {
    // Results that cannot be delivered (a closed pipe, a full disk) end the
    // run: exit status 0 would claim they arrived.
    Fatal(quarn::Sprintf("--- standard output: %s ---", platform::Perr_text(e)));
  }
}

void Err_write(std::string_view text) {
  auto& s = S();
  std::lock_guard lk(s.err_mu);
  if (s.err) {
    s.err(text);
  } else {
    (void)Write_fd(2, text);
  }
}

void Log_entry(std::string_view text) {
  std::string line = platform::Log_timestamp();
  line += ' ';
  line += text;
  if (line.back() != '\n') line += '\n';
  Err_write(line);
}

void Fatal(std::string_view text) {
  Log_entry(text);
  // Both streams are unbuffered: everything written so far has arrived.
  platform::Exit_now(1);
}

void On_terminate() noexcept {
  // The memory the run holds is still held here: the line is written as
  // it stands, without its date, by the system call alone.
  auto say = [](std::string_view s) {
    while (!s.empty()) {
      const ssize_t n = ::write(2, s.data(), s.size());
      if (n <= 0) return;
      s.remove_prefix(static_cast<size_t>(n));
    }
  };
  // Of tasks that end so at once, the first one's line ends the process.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true))
    for (;;) ::pause();
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      say(MEMORY_RAN_OUT_TEXT);
      say("\n");
      platform::Exit_now(1);
    } catch (const std::system_error& t) {
      if (t.code() == std::errc::resource_unavailable_try_again) {
        say(THREAD_REFUSED_TEXT);
        say(t.what());
        say(". ---\n");
        platform::Exit_now(1);
      }
    } catch (...) {
    }
  }
  __gnu_cxx::__verbose_terminate_handler();
  std::abort();
}

void Set_output_for_test(std::function<void(std::string_view)> out,
                         std::function<void(std::string_view)> err) {
  auto& s = S();
  std::scoped_lock lk(s.out_mu, s.err_mu);
  s.out = std::move(out);
  s.err = std::move(err);
}

}  // namespace quarncli
