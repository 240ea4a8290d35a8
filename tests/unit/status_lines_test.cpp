#include "orvex-capture/status_lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/status_capture.h"
#include "tests/unit/captured_output.h"

namespace orvex::capture {
namespace {

TEST(StatusLineText, SortsNestedKeysEscapesSolidusAndWritesWholeRealsPlain) {
  JsonObject started = {
      {"width", 1280},
      {"event", "started"},
      {"scale", 2.0},
      {"file", "/tmp/a.mp4"},
      {"rect", JsonObject{{"y", 0.5}, {"x", 10.0}, {"w", 640.0}, {"h", 480.0}}},
      {"window", JsonObject{{"title", "Ünï \"q\""}, {"id", 7}, {"app", "fixture"}}},
  };
  EXPECT_EQ(
      statusLineText(started),
      "{\"event\":\"started\",\"file\":\"\\/tmp\\/a.mp4\",\"rect\":{\"h\":480,\"w\":640,\"x\":10,"
      "\"y\":0.5},\"scale\":2,\"width\":1280,\"window\":{\"app\":\"fixture\",\"id\":7,"
      "\"title\":\"Ünï \\\"q\\\"\"}}\n");
}

TEST(StatusLineText, KeysOfAStartedDisplayLineComeInTheDocumentedOrder) {
  JsonObject line = {{"event", "started"}, {"file", "x"},          {"width", 2},
                     {"height", 2},        {"scale", 1.0},         {"fps", 60},
                     {"codec", "h264"},    {"rect", JsonObject{}}, {"audio", false},
                     {"mic", false},       {"display", 1}};
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(*statusLineText(line));
  std::vector<std::string> keys;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"audio", "codec", "display", "event", "file", "fps",
                                            "height", "mic", "rect", "scale", "width"}));
}

TEST(StatusLineText, ANonFiniteRealDropsTheLine) {
  EXPECT_EQ(
      statusLineText({{"event", "stopped"}, {"seconds", std::numeric_limits<double>::infinity()}}),
      std::nullopt);
  EXPECT_EQ(statusLineText({{"event", "stopped"}, {"seconds", std::nan("")}}), std::nullopt);
}

TEST(Emit, WritesOneLinePerCallAndDropsWhatCannotBeEncoded) {
  fakes::StatusCapture capture;
  emit({{"event", "paused"}});
  emit({{"event", "stopped"}, {"seconds", std::nan("")}});
  emit({{"event", "resumed"}});
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"{\"event\":\"paused\"}\n", "{\"event\":\"resumed\"}\n"}));
}

TEST(Fail, WritesTheErrorLineAndEndsWithStatusOne) {
  fakes::StatusCapture capture;
  try {
    fail("no display");
    ADD_FAILURE() << "fail returned";
  } catch (const fakes::ExitCalled& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"{\"error\":\"no display\",\"event\":\"error\"}\n"}));
}

TEST(Fail, EndsTheRealProcessWithStatusOneAndWritesOnlyStandardOutput) {
  testing::CapturedRun run = testing::captureInChild([] {
    fail("--out file.mp4 is required (or --list)");
    return 0;
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "{\"error\":\"--out file.mp4 is required (or --list)\",\"event\":\"error\"}\n");
  EXPECT_EQ(run.err, "");
}

TEST(Emit, LinesFromManyThreadsNeverInterleaveOnStandardOutput) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  testing::CapturedRun run = testing::captureInChild([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Long enough that an unlocked writer would be cut by another thread.
        std::string filler(3000, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i)
          emit({{"event", "warning"}, {"warning", filler}, {"i", i}});
      });
    }
    for (std::thread& th : threads) th.join();
    return 0;
  });
  ASSERT_EQ(run.status, 0);
  std::istringstream in(run.out);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    nlohmann::json j = nlohmann::json::parse(line);  // throws on an interleaved line
    std::string warning = j["warning"];
    EXPECT_EQ(warning.find_first_not_of(warning[0]), std::string::npos);
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace orvex::capture
