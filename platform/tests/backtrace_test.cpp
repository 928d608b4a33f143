/*
 * Measures captured stacks by comparing call chains of known length, so no test depends on how
 * deep the test runner's own stack is.
 */
#include "platform/backtrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace platform {
namespace {

// A chain of calls that the compiler keeps as separate frames.
__attribute__((noinline)) Stack_trace Depth(int n) {
  // The recursion ends in the capture itself, so Depth(n) puts n + 1 frames of this function on
  // the stack.
  if (n == 0) return Stack_trace::Capture(0);
  Stack_trace t = Depth(n - 1);
  asm volatile("" ::: "memory");  // no tail call
  return t;
}

size_t Lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

TEST(StackTrace, CapturesEveryFrameOfTheChain) {
  const Stack_trace shallow = Depth(0);
  const Stack_trace deep = Depth(5);
  ASSERT_GT(shallow.Frame_count(), 0u);
  // Both chains start in this test body, so what lies beneath them cancels out and just the 5
  // extra recursive calls remain.
  EXPECT_EQ(deep.Frame_count(), shallow.Frame_count() + 5);
  // Skipping drops the innermost frames only.
  EXPECT_EQ(Stack_trace::Capture(1).Frame_count() + 1, Stack_trace::Capture(0).Frame_count());
}

TEST(StackTrace, TextIsMadeOnDemandOneLineAFrame) {
  const Stack_trace t = Depth(3);
  EXPECT_FALSE(t.empty());
  const std::string text = t.Text();
  // Counting newlines works as a frame count only because the last line ends in one too.
  EXPECT_EQ(Lines(text), t.Frame_count());
  EXPECT_EQ(t.Text(), text);
  EXPECT_EQ(Stack_trace::From_text("a\nb\n").Text(), "a\nb\n");
  EXPECT_TRUE(Stack_trace().empty());
  EXPECT_EQ(Stack_trace().Text(), "");
  EXPECT_GT(Lines(Backtrace()), 0u);
}

TEST(StackTrace, WorksOnOtherThreads) {
  size_t shallow = 0, deep = 0;
  std::thread th([&] {
    shallow = Depth(0).Frame_count();
    deep = Depth(4).Frame_count();
  });
  th.join();
  EXPECT_GT(shallow, 0u);
  EXPECT_EQ(deep, shallow + 4);
}

}  // namespace
}  // namespace platform
