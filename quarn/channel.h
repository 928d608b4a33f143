// A channel between tasks: a queue of values with an optional bound and a
// close, over one mutex and two condition variables.
//
// Rules:
//  1. Values come out in the order they went in; each value is taken by
//     exactly one receiver.
//  2. A bounded channel (capacity > 0) holds at most `capacity` values: a
//     sender waits while it is full.  Capacity 0 means no bound.
//  3. After Close, Send refuses (returns false) and Receive drains what is
//     left, then answers "nothing" (std::nullopt).  Close wakes every waiter.
//  4. A bounded channel makes its room when it is made: no send allocates,
//     so an answer reaches its receiver however little memory is left.  An
//     unbounded one starts with room for a few values and doubles it when
//     full; a send that finds no memory for that throws std::bad_alloc and
//     leaves the channel as it was.
// A select over several channels is written as one channel of a
// std::variant of the messages.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quarn {

template <class T>
class Channel {
 public:
  explicit Channel(size_t capacity = 0)
      : ring_(capacity != 0 ? capacity : UNBOUNDED_START), capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Waits for room; false when the channel is closed.
  bool Send(T v) {
    std::unique_lock lk(mu_);
    not_full_.wait(lk, [&] { return closed_ || capacity_ == 0 || count_ < capacity_; });
    if (closed_) return false;
    put_locked(std::move(v));
    return true;
  }

  // Sends without waiting: false when the channel is full or closed.
  bool Try_send(T v) {
    std::lock_guard lk(mu_);
    if (closed_ || (capacity_ != 0 && count_ >= capacity_)) return false;
    put_locked(std::move(v));
    return true;
  }

  // Sends without waiting, only into an empty channel: false otherwise (a
  // hint that needs no second copy).
  bool Try_send_if_empty(T v) {
    std::lock_guard lk(mu_);
    if (closed_ || count_ != 0) return false;
    put_locked(std::move(v));
    return true;
  }

  // Waits for a value; nothing once the channel is closed and empty.  A
  // receiver first spins briefly: an answer that comes within microseconds
  // (a request handed to another task and answered at once) then costs no
  // sleep and wake-up.
  std::optional<T> Receive() {
    for (int i = 0; i < kSpins && size_.load(std::memory_order_acquire) == 0; ++i) pause();
    return Receive_sleeping();
  }

  // Receive without the spin, for an answer known to be far off (a lock
  // wait lasts as long as the holder's transaction): spinning there only
  // takes a processor from the task that will answer.
  std::optional<T> Receive_sleeping() {
    std::unique_lock lk(mu_);
    not_empty_.wait(lk, [&] { return closed_ || count_ != 0; });
    if (count_ == 0) return std::nullopt;
    std::optional<T>& front = ring_[head_];
    T v = std::move(*front);
    front.reset();
    head_ = (head_ + 1) % ring_.size();
    --count_;
    size_.store(count_, std::memory_order_release);
    not_full_.notify_one();
    return v;
  }

  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    size_.store(1, std::memory_order_release);  // spinners stop spinning
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  size_t Size() const {
    std::lock_guard lk(mu_);
    return count_;
  }

 private:
  // Under mu_: the value goes in and a receiver is woken.
  void put_locked(T v) {
    if (count_ == ring_.size()) grow_locked();
    ring_[(head_ + count_) % ring_.size()].emplace(std::move(v));
    ++count_;
    size_.store(count_, std::memory_order_release);
    not_empty_.notify_one();
  }
  // An unbounded channel's room doubled, the values kept in order.
  void grow_locked() {
    std::vector<std::optional<T>> bigger(ring_.size() * 2);
    for (size_t i = 0; i < count_; ++i) bigger[i] = std::move(ring_[(head_ + i) % ring_.size()]);
    ring_.swap(bigger);
    head_ = 0;
  }

  static constexpr int kSpins = 4000;
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  std::atomic<size_t> size_{0};
  mutable std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  static constexpr size_t UNBOUNDED_START = 8;
  std::vector<std::optional<T>> ring_;  // count_ values from head_, in order
  size_t head_ = 0;
  size_t count_ = 0;
  size_t capacity_;
  bool closed_ = false;
};

}  // namespace quarn
