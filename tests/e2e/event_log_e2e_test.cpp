// The event log end to end: the real orvex-capture with --events on an Xvfb
// of the test's own, recording a fixture window while xdotool (an input
// source no one here wrote) and our own window tool move, click, type and
// scroll. ffprobe and ffmpeg read the movie for the click-to-frame check.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/colours.h"
#include "tests/harness/environment.h"
#include "tests/harness/fixture_process.h"
#include "tests/harness/movie_readings.h"
#include "tests/harness/programs.h"
#include "tests/harness/recorder_process.h"
#include "tests/harness/x_tools.h"
#include "tests/harness/xvfb_server.h"

namespace orvex::test {
namespace {

using nlohmann::json;

constexpr int kFps = 30;
// xdotool (3.20160805) presses Alt along with the keys whose key type is
// CTRL+ALT in newer keymaps (function keys, keypad operators; xkeyboard-config
// 2.48), so the recorder rightly logs "alt" with them. Given an X keycode
// (evdev + 8) instead of a keysym, it presses that key alone.
constexpr int kXF5 = 71;

void pause(int ms) { std::this_thread::sleep_for(Millis(ms)); }

void xdotool(const XvfbServer& server, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandResult r = runTool(server, argv);
  ASSERT_TRUE(r.status.success()) << r.err;
}

// The log's lines, each parsed with its keys in file order.
std::vector<nlohmann::ordered_json> readLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<nlohmann::ordered_json> records;
  for (std::string line; std::getline(in, line);) {
    records.push_back(nlohmann::ordered_json::parse(line));
  }
  return records;
}

std::vector<nlohmann::ordered_json> ofType(const std::vector<nlohmann::ordered_json>& records,
                                           const std::string& type) {
  std::vector<nlohmann::ordered_json> found;
  for (const auto& r : records) {
    if (r["type"] == type) found.push_back(r);
  }
  return found;
}

// Index of the first record of the type for which the predicate holds, or -1.
template <typename Predicate>
long firstIndex(const std::vector<nlohmann::ordered_json>& records, const std::string& type,
                Predicate predicate) {
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i]["type"] == type && predicate(records[i])) return static_cast<long>(i);
  }
  return -1;
}

// Every line: sorted keys, a time inside the movie; times never going back
// among the event records (buttons, keys, wheel), which carry the moment
// the server saw them, nor among the sampled ones (pointer, bounds).
void expectWellFormed(const std::vector<nlohmann::ordered_json>& records, double seconds) {
  double lastEvent = 0;
  double lastSample = 0;
  for (const auto& r : records) {
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << r.dump();
    const double t = r["t"];
    EXPECT_GE(t, 0) << r.dump();
    EXPECT_LE(t, seconds) << r.dump();
    const bool sampled = r["type"] == "cursor" || r["type"] == "bounds";
    double& last = sampled ? lastSample : lastEvent;
    EXPECT_GE(t, last) << r.dump();
    last = t;
  }
}

class EventLogTest : public ::testing::TestWithParam<bool> {
 protected:
  XvfbServer server_;
  TempDir dir_;
};

TEST_P(EventLogTest, LogsPointerButtonsKeysScrollsAndBoundsOnTheMovieTimeline) {
  std::unique_ptr<OpenboxSession> openbox;
  if (GetParam()) openbox = std::make_unique<OpenboxSession>(server_);
  Fixture fixture(server_, {"--title", "Events", "--geometry", "400x300+100+100", "--cursor",
                            "hand2", "--click-color", "ff0000"});
  const unsigned long window = fixture.window();
  const ToolRect frame = toolOuterFrame(server_, window);
  const XwininfoReading inside = xwininfo(server_, window);
  const long px = inside.inside.x + 150, py = inside.inside.y + 100;  // on the client area

  const std::string events = dir_.file("events.jsonl");
  RecorderProcess rec(
      server_, {"--window-id", std::to_string(window), "--fps", std::to_string(kFps), "--out",
                dir_.file("movie.mp4"), "--events", events, "--keys"});
  ASSERT_TRUE(rec.until("started", kRecorderStartTimeout));

  xdotool(server_, {"mousemove", std::to_string(px), std::to_string(py)});
  pause(200);
  xdotool(server_, {"mousedown", "1"});
  pause(150);
  xdotool(server_, {"mouseup", "1"});
  pause(100);
  xdotool(server_, {"type", "ab"});
  // F5 by its X keycode: see kXF5.
  xdotool(server_, {"key", "ctrl+shift+" + std::to_string(kXF5)});
  xdotool(server_, {"key", "super+a"});
  xdotool(server_, {"click", "4", "click", "5", "click", "6", "click", "7"});
  pause(100);
  // Our own window tool's scroll: --dy 560 scrolls the content down, which
  // shows as negative "dy".
  CommandResult tool = runCommand({kSckMjpegProgram, "--control", "--window-id",
                                   std::to_string(window), "--action", "scroll", "--dy", "560"},
                                  server_.environment());
  ASSERT_TRUE(tool.status.success()) << tool.out << tool.err;
  xdotool(server_, {"windowmove", std::to_string(window), "300", "200"});
  pause(1200);  // more than 30 samples
  const ToolRect moved = toolOuterFrame(server_, window);
  const json stopped = rec.stop().value_or(json::object());
  const double seconds = stopped.value("seconds", 0.0);
  ASSERT_GT(seconds, 1.0);
  for (const json& line : rec.lines) EXPECT_NE(line["event"], "warning") << line.dump();

  const std::vector<nlohmann::ordered_json> records = readLog(events);
  ASSERT_FALSE(records.empty());
  expectWellFormed(records, seconds);
  EXPECT_TRUE(records[0]["type"] == "cursor" && records[0].contains("shape")) << records[0].dump();

  // The move, then the press and release where the pointer stands, the
  // press with the window's cursor.
  auto at = [&](const nlohmann::ordered_json& r) { return r["x"] == px && r["y"] == py; };
  const long move = firstIndex(records, "cursor", at);
  const long down = firstIndex(records, "down", at);
  const long up = firstIndex(records, "up", at);
  ASSERT_GE(move, 0);
  ASSERT_GT(down, move);
  ASSERT_GT(up, down);
  EXPECT_EQ(records[down]["button"], "left");
  EXPECT_EQ(records[down].value("shape", ""), "pointer");
  EXPECT_EQ(records[up]["button"], "left");
  EXPECT_NEAR(records[down]["nx"].get<double>(),
              std::round(static_cast<double>(px - frame.x) / frame.width * 1e4) / 1e4, 1e-9);
  EXPECT_NEAR(records[down]["ny"].get<double>(),
              std::round(static_cast<double>(py - frame.y) / frame.height * 1e4) / 1e4, 1e-9);

  // Keys: every press but those of modifiers alone, in order.
  struct Key {
    long code;
    std::optional<std::string> text;
    std::vector<std::string> mods;
  };
  const std::vector<Key> expectedKeys = {
      {0, "a", {}}, {11, "b", {}}, {96, std::nullopt, {"ctrl", "shift"}}, {0, "a", {"cmd"}}};
  const std::vector<nlohmann::ordered_json> keys = ofType(records, "key");
  ASSERT_EQ(keys.size(), expectedKeys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i]["code"], expectedKeys[i].code) << keys[i].dump();
    EXPECT_EQ(keys[i].contains("key"), expectedKeys[i].text.has_value()) << keys[i].dump();
    if (expectedKeys[i].text) {
      EXPECT_EQ(keys[i]["key"], *expectedKeys[i].text);
    }
    EXPECT_EQ(keys[i]["mods"].get<std::vector<std::string>>(), expectedKeys[i].mods);
  }
  EXPECT_GT(firstIndex(records, "key", [](const auto&) { return true; }), up);

  // Scrolls: the four wheel buttons, one line each, at the pointer; then
  // the window tool's, all downwards, at the window's centre.
  const std::vector<nlohmann::ordered_json> scrolls = ofType(records, "scroll");
  ASSERT_GT(scrolls.size(), 4u);
  const std::vector<std::pair<long, long>> wheel = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (size_t i = 0; i < wheel.size(); ++i) {
    EXPECT_EQ(scrolls[i]["dy"], wheel[i].first) << scrolls[i].dump();
    EXPECT_EQ(scrolls[i]["dx"], wheel[i].second) << scrolls[i].dump();
    EXPECT_TRUE(at(scrolls[i])) << scrolls[i].dump();
  }
  for (size_t i = wheel.size(); i < scrolls.size(); ++i) {
    EXPECT_LT(scrolls[i]["dy"].get<long>(), 0) << scrolls[i].dump();
    EXPECT_EQ(scrolls[i]["dx"], 0);
    EXPECT_NEAR(scrolls[i]["x"].get<double>(), frame.x + frame.width / 2.0, 1.0);
    EXPECT_NEAR(scrolls[i]["y"].get<double>(), frame.y + frame.height / 2.0, 1.0);
  }
  EXPECT_GT(firstIndex(records, "scroll", [](const auto&) { return true; }),
            firstIndex(records, "key", [](const auto&) { return true; }));

  // The move of the window: its new outer frame, once.
  const std::vector<nlohmann::ordered_json> bounds = ofType(records, "bounds");
  ASSERT_EQ(bounds.size(), 1u);
  EXPECT_EQ(bounds[0]["x"], moved.x);
  EXPECT_EQ(bounds[0]["y"], moved.y);
  EXPECT_EQ(bounds[0]["w"], moved.width);
  EXPECT_EQ(bounds[0]["h"], moved.height);
  EXPECT_NE(moved.x, frame.x);
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, EventLogTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "openbox" : "bare";
                         });

class EventLogRecordingTest : public ::testing::Test {
 protected:
  XvfbServer server_;
  TempDir dir_;
};

TEST_F(EventLogRecordingTest, WithoutKeysOnlyThePointerIsLoggedAndADisplayHasNoBounds) {
  Fixture fixture(server_, {"--title", "Quiet", "--geometry", "300x200+50+50", "--animate"});
  const std::string events = dir_.file("events.jsonl");
  RecorderProcess rec(server_,
                      {"--fps", "20", "--out", dir_.file("display.mp4"), "--events", events});
  ASSERT_TRUE(rec.until("started", kRecorderStartTimeout));
  xdotool(server_, {"mousemove", "320", "200"});
  pause(150);
  xdotool(server_, {"type", "xyz"});
  xdotool(server_, {"click", "4", "click", "5"});
  xdotool(server_, {"windowmove", std::to_string(fixture.window()), "400", "300"});
  pause(1000);
  const json stopped = rec.stop().value_or(json::object());
  for (const json& line : rec.lines) EXPECT_NE(line["event"], "warning") << line.dump();

  const std::vector<nlohmann::ordered_json> records = readLog(events);
  expectWellFormed(records, stopped.value("seconds", 0.0));
  for (const auto& r : records) {
    EXPECT_TRUE(r["type"] == "cursor" || r["type"] == "down" || r["type"] == "up") << r.dump();
  }
  // Relative to the whole 1280 × 800 display.
  const long move =
      firstIndex(records, "cursor", [](const auto& r) { return r["x"] == 320 && r["y"] == 200; });
  ASSERT_GE(move, 0);
  EXPECT_EQ(records[move]["nx"], 0.25);
  EXPECT_EQ(records[move]["ny"], 0.25);
}

// Clicks with no hold at all, and twenty in quick succession: every press
// and release is logged, in order, where the pointer stood; without --keys.
// Last, with a left-handed pointer mapping, button 1 is what applications
// see as the right button, and is logged so.
TEST_F(EventLogRecordingTest, EveryQuickClickIsLoggedAsADownAndAnUpInOrder) {
  Fixture fixture(server_,
                  {"--title", "Quick", "--geometry", "400x300+100+100", "--click-color", "ff0000"});
  const std::string events = dir_.file("events.jsonl");
  RecorderProcess rec(server_, {"--window-id", std::to_string(fixture.window()), "--fps", "30",
                                "--out", dir_.file("quick.mp4"), "--events", events});
  ASSERT_TRUE(rec.until("started", kRecorderStartTimeout));
  struct Burst {
    long x, y;
    std::vector<std::string> click;  // xdotool's arguments
    std::string button;
    int count;
    bool leftHanded = false;
  };
  const std::vector<Burst> bursts = {
      {200, 150, {"click", "1"}, "left", 1},
      {260, 200, {"click", "--repeat", "20", "--delay", "30", "1"}, "left", 20},
      {320, 250, {"click", "3"}, "right", 1},
      {300, 120, {"click", "1"}, "right", 1, true},
  };
  for (const Burst& b : bursts) {
    if (b.leftHanded) {
      CommandResult map = runTool(server_, {"xmodmap", "-e", "pointer = 3 2 1"});
      ASSERT_TRUE(map.status.success()) << map.err;
    }
    xdotool(server_, {"mousemove", std::to_string(b.x), std::to_string(b.y)});
    pause(100);
    xdotool(server_, b.click);
    pause(100);
  }
  const json stopped = rec.stop().value_or(json::object());
  for (const json& line : rec.lines) EXPECT_NE(line["event"], "warning") << line.dump();

  const std::vector<nlohmann::ordered_json> records = readLog(events);
  expectWellFormed(records, stopped.value("seconds", 0.0));
  std::vector<nlohmann::ordered_json> clicks;
  for (const auto& r : records) {
    EXPECT_TRUE(r["type"] == "cursor" || r["type"] == "down" || r["type"] == "up") << r.dump();
    if (r["type"] == "down" || r["type"] == "up") clicks.push_back(r);
  }
  size_t expected = 0;
  for (const Burst& b : bursts) expected += 2 * static_cast<size_t>(b.count);
  ASSERT_EQ(clicks.size(), expected);
  size_t i = 0;
  for (const Burst& b : bursts) {
    for (int n = 0; n < b.count; ++n, i += 2) {
      const auto& down = clicks[i];
      const auto& up = clicks[i + 1];
      EXPECT_EQ(down["type"], "down") << down.dump();
      EXPECT_EQ(up["type"], "up") << up.dump();
      for (const auto* r : {&down, &up}) {
        EXPECT_EQ((*r)["button"], b.button) << r->dump();
        EXPECT_EQ((*r)["x"], b.x) << r->dump();
        EXPECT_EQ((*r)["y"], b.y) << r->dump();
      }
      EXPECT_TRUE(down.contains("shape")) << down.dump();
      EXPECT_FALSE(up.contains("shape")) << up.dump();
      EXPECT_LE(down["t"].get<double>(), up["t"].get<double>()) << down.dump() << up.dump();
    }
  }
}

TEST_F(EventLogRecordingTest, KeysAreLoggedWithTheVirtualKeyCodesOfTheirPositions) {
  Fixture fixture(server_, {"--title", "Keys", "--geometry", "300x200+50+50"});
  const std::string events = dir_.file("events.jsonl");
  RecorderProcess rec(
      server_, {"--fps", "10", "--out", dir_.file("keys.mp4"), "--events", events, "--keys"});
  ASSERT_TRUE(rec.until("started", kRecorderStartTimeout));
  struct Key {
    std::string keysym;
    long code;
    std::string press = "";  // what xdotool is given, when not the keysym
  };
  // Those of the CTRL+ALT key type go by their X keycode: see kXF5.
  const std::vector<Key> table = {
      {"Return", 36},
      {"Tab", 48},
      {"space", 49},
      {"BackSpace", 51},
      {"Escape", 53},
      {"grave", 50},
      {"minus", 27},
      {"equal", 24},
      {"bracketleft", 33},
      {"Home", 115},
      {"Prior", 116},
      {"Delete", 117},
      {"End", 119},
      {"Next", 121},
      {"Left", 123},
      {"Right", 124},
      {"Down", 125},
      {"Up", 126},
      {"Insert", 114},
      {"F1", 122, "67"},
      {"F5", 96, std::to_string(kXF5)},
      {"F12", 111, "96"},
      {"KP_Enter", 76},
      {"KP_Add", 69, "86"},
      {"KP_Divide", 75, "106"},
  };
  std::vector<std::string> args = {"key"};
  for (const Key& k : table) args.push_back(k.press.empty() ? k.keysym : k.press);
  xdotool(server_, args);
  // Our own window tool delivers the command flag as Control, the shortcut
  // modifier of X applications, so cmd+shift+z is logged with "ctrl".
  CommandResult tool =
      runCommand({kSckMjpegProgram, "--control", "--window-id", std::to_string(fixture.window()),
                  "--action", "press", "--keys", "cmd+shift+z"},
                 server_.environment());
  ASSERT_TRUE(tool.status.success()) << tool.out << tool.err;
  pause(200);
  rec.stop();

  const std::vector<nlohmann::ordered_json> keys = ofType(readLog(events), "key");
  ASSERT_EQ(keys.size(), table.size() + 1);
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(keys[i]["code"], table[i].code) << table[i].keysym << ": " << keys[i].dump();
    EXPECT_EQ(keys[i]["mods"], json::array()) << keys[i].dump();
  }
  EXPECT_EQ(keys[0].value("key", ""), "\r");
  EXPECT_EQ(keys[23].value("key", ""), "+");
  EXPECT_FALSE(keys[19].contains("key"));  // F1 produces no text
  const auto& z = keys.back();
  EXPECT_EQ(z["code"], 6);
  EXPECT_EQ(z["mods"], (json::array({"ctrl", "shift"})));
}

TEST_F(EventLogRecordingTest, AClickShowsInAFrameWithinThreeFrameIntervalsOfItsDownRecord) {
  Fixture fixture(server_, {"--title", "Clicks", "--geometry", "320x240+100+100", "--color",
                            "0000ff", "--click-color", "ff0000"});
  const std::string events = dir_.file("events.jsonl");
  const std::string movie = dir_.file("clicks.mp4");
  RecorderProcess rec(server_, {"--window-id", std::to_string(fixture.window()), "--fps",
                                std::to_string(kFps), "--out", movie, "--events", events});
  ASSERT_TRUE(rec.until("started", kRecorderStartTimeout));
  xdotool(server_, {"mousemove", "260", "220"});
  pause(300);
  constexpr int kClicks = 4;
  for (int i = 0; i < kClicks; ++i) {
    xdotool(server_, {"mousedown", "1"});
    pause(80);
    xdotool(server_, {"mouseup", "1"});
    pause(500);
  }
  rec.stop();

  std::vector<double> downs;
  for (const auto& r : ofType(readLog(events), "down")) downs.push_back(r["t"]);
  ASSERT_EQ(downs.size(), static_cast<size_t>(kClicks));
  // Where the pointer is not: the cursor is never drawn into frames anyway.
  const std::vector<Rgb> colours = frameColours(movie, {22, 22});
  const std::vector<double> times = frameTimes(movie);
  ASSERT_EQ(colours.size(), times.size());
  ASSERT_GT(colours.size(), static_cast<size_t>(kClicks));
  std::vector<double> changes;
  for (size_t i = 1; i < colours.size(); ++i) {
    const bool redBefore = colours[i - 1].r > colours[i - 1].b;
    const bool redNow = colours[i].r > colours[i].b;
    if (redBefore != redNow) changes.push_back(times[i]);
  }
  ASSERT_EQ(changes.size(), downs.size());
  for (size_t i = 0; i < downs.size(); ++i) {
    EXPECT_LE(std::fabs(changes[i] - downs[i]), 3.0 / kFps)
        << "click " << i << ": down at " << downs[i] << ", frame at " << changes[i];
  }
}

}  // namespace
}  // namespace orvex::test
