// Output streams of the client (see output.h).
#include "quarncli/output.h"

#include <mutex>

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

void Set_output_for_test(std::function<void(std::string_view)> out,
                         std::function<void(std::string_view)> err) {
  auto& s = S();
  std::scoped_lock lk(s.out_mu, s.err_mu);
  s.out = std::move(out);
  s.err = std::move(err);
}

}  // namespace quarncli
