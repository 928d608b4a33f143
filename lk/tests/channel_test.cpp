// The channel the lock manager is reached through (quarn/channel.h).
#include "quarn/channel.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace {

TEST(Channel, OrderBoundAndClose) {
  quarn::Channel<int> ch(2);
  EXPECT_TRUE(ch.Send(1));
  EXPECT_TRUE(ch.Try_send(2));
  EXPECT_FALSE(ch.Try_send(3));  // full
  auto blocked = std::async(std::launch::async, [&] { return ch.Send(3); });
  EXPECT_EQ(ch.Receive(), 1);  // makes room for the waiting sender
  EXPECT_TRUE(blocked.get());
  EXPECT_EQ(ch.Receive(), 2);
  EXPECT_EQ(ch.Receive(), 3);
  EXPECT_EQ(ch.Size(), 0u);
  ch.Send(4);
  ch.Close();
  EXPECT_FALSE(ch.Send(5));
  EXPECT_EQ(ch.Receive(), 4);  // drained after the close
  EXPECT_EQ(ch.Receive(), std::nullopt);
}

// A hint goes only into an empty channel, and never after the close.
TEST(Channel, SendIfEmptyOnlyIntoAnEmptyChannel) {
  quarn::Channel<int> ch(2);
  EXPECT_TRUE(ch.Try_send_if_empty(1));
  EXPECT_FALSE(ch.Try_send_if_empty(2));  // one is in it
  EXPECT_TRUE(ch.Send(3));                // room stays for a value
  EXPECT_EQ(ch.Receive(), 1);
  EXPECT_EQ(ch.Receive(), 3);
  ch.Close();
  EXPECT_FALSE(ch.Try_send_if_empty(4));
  EXPECT_EQ(ch.Receive(), std::nullopt);
}

TEST(Channel, CloseWakesWaitingReceiver) {
  for (bool spin : {true, false}) {
    SCOPED_TRACE(spin ? "Receive" : "Receive_sleeping");
    quarn::Channel<int> ch;
    auto r = std::async(std::launch::async, [&] { return spin ? ch.Receive() : ch.Receive_sleeping(); });
    ch.Close();
    EXPECT_EQ(r.get(), std::nullopt);
  }
}

TEST(Channel, SleepingReceiverTakesValuesInOrder) {
  quarn::Channel<int> ch(1);
  auto r = std::async(std::launch::async, [&] {
    std::vector<int> got;
    for (int i = 0; i < 3; ++i) got.push_back(*ch.Receive_sleeping());
    return got;
  });
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(ch.Send(i));
  EXPECT_EQ(r.get(), (std::vector<int>{1, 2, 3}));
}

TEST(Channel, EveryValueTakenOnce) {
  quarn::Channel<int> ch(8);
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) ch.Send(t * 1000 + i);
    });
  std::vector<int> seen(4000, 0);
  for (int i = 0; i < 4000; ++i) ++seen[*ch.Receive()];
  for (auto& s : senders) s.join();
  for (int v : seen) EXPECT_EQ(v, 1);
}

}  // namespace
