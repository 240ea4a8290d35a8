#include "platform/pipewire/stream_end.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace orvex::pipewire {
namespace {

using std::chrono::milliseconds;

// What a StreamEnd told, waited for on the test's thread.
struct Told {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int, std::string>> reports;  // guarded by mutex

  StreamEnd::Report report() {
    return [this](int code, const std::string& description) {
      {
        std::lock_guard lock(mutex);
        reports.emplace_back(code, description);
      }
      changed.notify_all();
    };
  }
  // Waits (generously: the machine may be loaded) for the first report.
  bool waitForOne() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [this] { return !reports.empty(); });
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return reports.size();
  }
};

struct Sign {
  EndRank rank;
  int code;
  std::string description;
};

TEST(StreamEnd, TellsOnceTheFirstSignOfTheHighestRankInWithinTheSettleTime) {
  struct Case {
    std::string name;
    std::vector<Sign> signs;
    std::pair<int, std::string> expected;
  };
  const std::vector<Case> cases = {
      {"one sign",
       {{EndRank::stream, 5, "the captured window 7 was closed"}},
       {5, "the captured window 7 was closed"}},
      {"the shell's end after the node's",
       {{EndRank::stream, 5, "GNOME Shell ended the screen cast's stream"},
        {EndRank::compositor, 7, "GNOME Shell went away"}},
       {7, "GNOME Shell went away"}},
      {"the bus outranks the shell that went with it",
       {{EndRank::compositor, 7, "GNOME Shell went away"},
        {EndRank::stream, 4, "PipeWire: error"},
        {EndRank::sessionBus, 7, "the session bus went away"}},
       {7, "the session bus went away"}},
      {"PipeWire's end before Mutter closes the session",
       {{EndRank::pipeWire, 7, "the PipeWire daemon went away"},
        {EndRank::stream, 5, "GNOME Shell closed the screen cast"}},
       {7, "the PipeWire daemon went away"}},
      {"of equal rank the first",
       {{EndRank::stream, 4, "first"}, {EndRank::stream, 5, "second"}},
       {4, "first"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Told told;
    StreamEnd end(milliseconds(300), told.report());
    EXPECT_FALSE(end.signalled());
    for (const Sign& s : c.signs) end.sign(s.rank, s.code, s.description);
    EXPECT_TRUE(end.signalled());
    ASSERT_TRUE(told.waitForOne());
    // Later signs tell nothing more.
    end.sign(EndRank::sessionBus, 9, "late");
    end.cancel();
    ASSERT_EQ(told.count(), 1u);
    EXPECT_EQ(told.reports[0], c.expected);
  }
}

TEST(StreamEnd, OurOwnStopTellsNothing) {
  Told told;
  StreamEnd end(std::chrono::hours(1), told.report());
  end.sign(EndRank::compositor, 7, "GNOME Shell went away");
  end.cancel();  // wakes the wait: returns at once, with nothing told
  end.sign(EndRank::sessionBus, 7, "the session bus went away");
  EXPECT_EQ(told.count(), 0u);

  StreamEnd unused(milliseconds(1), told.report());
  unused.cancel();
  unused.sign(EndRank::stream, 4, "after the stop");
  EXPECT_FALSE(unused.signalled());
  EXPECT_EQ(told.count(), 0u);
}

TEST(StreamEnd, AStopFromTheReportItselfDoesNotWaitForIt) {
  Told told;
  StreamEnd* self = nullptr;
  StreamEnd end(milliseconds(10), [&](int code, const std::string& description) {
    self->cancel();  // as a delegate that stops the stream at once
    told.report()(code, description);
  });
  self = &end;
  end.sign(EndRank::stream, 4, "PipeWire: error");
  ASSERT_TRUE(told.waitForOne());
  end.cancel();
  EXPECT_EQ(told.count(), 1u);
}

}  // namespace
}  // namespace orvex::pipewire
