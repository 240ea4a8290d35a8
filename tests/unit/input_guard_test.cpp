#include "sck-mjpeg/input_guard.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/fakes/fake_input.h"

namespace orvex::sck {
namespace {

using fakes::FakeInput;
using fakes::InputLog;

TEST(GuardedInput, PassesCallsAndAnswersThrough) {
  InputLog log;
  FakeInput inner(log);
  inner.failWhen = [](const fakes::InputCall& call) {
    return call.kind == fakes::InputCall::Kind::scroll;
  };
  GuardedInput guarded(inner);
  EXPECT_TRUE(guarded.activateApplication(3, 9));
  EXPECT_TRUE(guarded.postMouseEvent(MouseEventType::leftDown, {1, 2}, MouseButton::left, 1));
  EXPECT_TRUE(guarded.postKeyEvent(36, true, kFlagShift));
  EXPECT_TRUE(guarded.postUnicodeKeyEvent(u"\u00e9", false));
  EXPECT_FALSE(guarded.postScrollEvent(-50, 0));
  guarded.finish();
  guarded.releaseAll();
  EXPECT_EQ(fakes::describeAll(log),
            (std::vector<std::string>{"activate 3 9", "left-down 1,2 c1", "key 36 down 0x20000",
                                      "unicode \u00e9 up", "finish", "release"}));
}

TEST(GuardedInput, HaltEndsTheWaitInProgressThenReleasesWhatItLeft) {
  InputLog log;
  FakeInput inner(log);
  inner.finishWaitsForRelease = true;
  GuardedInput guarded(inner);
  // finish() waits for the receiving client until something releases it.
  std::thread finisher([&guarded] { guarded.finish(); });
  while (!inner.finishWaiting) std::this_thread::yield();
  guarded.halt();
  finisher.join();
  EXPECT_EQ(fakes::describeAll(log), (std::vector<std::string>{"release", "finish", "release"}));
}

}  // namespace
}  // namespace orvex::sck
