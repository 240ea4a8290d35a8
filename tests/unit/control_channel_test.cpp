#include "orvex-capture/control_channel.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_run_loop.h"

namespace orvex::capture {
namespace {

// As the recorder's main does first thing: before gtest or anything else
// starts a thread, so every thread of this test inherits the mask.
const bool kSignalsBlocked = [] {
  blockStopSignals();
  return true;
}();

TEST(ParseControlWord, TrimsLowercasesAndComparesExactly) {
  struct Case {
    std::string line;
    ControlWord word;
  };
  const std::vector<Case> cases = {
      {"stop", ControlWord::stop},       {"STOP", ControlWord::stop},
      {"  pause\t", ControlWord::pause}, {"PaUsE", ControlWord::pause},
      {"resume\r", ControlWord::resume}, {"\xC2\xA0resume\xE2\x80\x83", ControlWord::resume},
      {"stop now", ControlWord::other},  {"pause pause", ControlWord::other},
      {"p", ControlWord::other},         {"", ControlWord::other},
      {"\vstop", ControlWord::other},  // only tabs and space separators are trimmed
      {"st op", ControlWord::other},
  };
  for (const Case& c : cases) EXPECT_EQ(parseControlWord(c.line), c.word) << c.line;
}

std::vector<std::string> readAll(const std::string& input) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([fd = fds[1], input] {
    std::string_view rest = input;
    while (!rest.empty()) {
      ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::close(fd);
  });
  std::vector<std::string> calls;
  ControlActions actions{[&] { calls.push_back("stop"); }, [&] { calls.push_back("pause"); },
                         [&] { calls.push_back("resume"); }};
  readControlWords(fds[0], actions);
  ::close(fds[0]);
  writer.join();
  return calls;
}

TEST(ReadControlWords, ActsOnEachLineAndStopsOnceAtStopOrEndOfInput) {
  struct Case {
    std::string input;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"pause\nresume\nstop\nresume\n", {"pause", "resume", "stop"}},  // nothing read after stop
      {"", {"stop"}},                                                  // end of input at once
      {"  PAUSE\t\r\n", {"pause", "stop"}},
      {"stop now\np\n\nResume\r\n", {"resume", "stop"}},
      {"pause", {"pause", "stop"}},  // a last line without a line feed still counts
      {"stop\nstop\n", {"stop"}},
      {std::string(10000, 'x') + "\npause\n", {"pause", "stop"}},
  };
  for (const Case& c : cases) EXPECT_EQ(readAll(c.input), c.calls) << c.input.substr(0, 40);
}

TEST(ReadControlWords, AReadErrorCountsAsEndOfInput) {
  int stops = 0;
  readControlWords(-1, ControlActions{[&] { ++stops; }, nullptr, nullptr});
  EXPECT_EQ(stops, 1);
}

TEST(StopSignals, AreBlockedInThreadsStartedLater) {
  ASSERT_TRUE(kSignalsBlocked);
  bool blocked = false;
  std::thread([&blocked] {
    sigset_t current;
    pthread_sigmask(SIG_BLOCK, nullptr, &current);
    blocked = sigismember(&current, SIGINT) == 1 && sigismember(&current, SIGTERM) == 1;
  }).join();
  EXPECT_TRUE(blocked);
}

TEST(StopSignals, ReachTheHandlerOnTheMainRunLoopAndTheProcessSurvives) {
  // The loop runs for the rest of the test process, like the recorder's.
  static MainRunLoop* loop = new MainRunLoop();
  static std::atomic<int> requests{0};
  static std::atomic<bool> onLoopThread{true};
  static std::thread::id loopThread;
  std::thread([] {
    loopThread = std::this_thread::get_id();
    loop->runForever();
  }).detach();
  installStopSignals(*loop, [] {
    if (std::this_thread::get_id() != loopThread) onLoopThread = false;
    ++requests;
  });

  auto waitFor = [](int count) {
    for (int i = 0; i < 500 && requests.load() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return requests.load();
  };
  // The watch is installed through the loop: let it arm before signalling.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  EXPECT_EQ(waitFor(1), 1);
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  EXPECT_EQ(waitFor(2), 2);
  EXPECT_TRUE(onLoopThread.load());
}

}  // namespace
}  // namespace orvex::capture
