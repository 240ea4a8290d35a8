// Display and area recordings that leave a process's windows out: the real
// orvex-capture with --exclude-pid on an Xvfb of the test's own (bare, under
// openbox, under the xcompmgr compositing manager), fixture windows of two
// processes, ffmpeg reading the colours of the recorded frames and of the
// live screen.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/colours.h"
#include "tests/harness/environment.h"
#include "tests/harness/fixture_process.h"
#include "tests/harness/movie_readings.h"
#include "tests/harness/recorder_process.h"
#include "tests/harness/x_tools.h"
#include "tests/harness/xvfb_server.h"

namespace orvex::test {
namespace {

using nlohmann::json;

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 192, 0};
constexpr Rgb kYellow{255, 255, 0};
constexpr Rgb kCyan{0, 255, 255};

// The middle of the part two windows share, from xwininfo's readings.
Spot overlapCentre(const ToolRect& a, const ToolRect& b) {
  const long x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const long x1 = std::min(a.x + a.width, b.x + b.width);
  const long y1 = std::min(a.y + a.height, b.y + b.height);
  EXPECT_GT(x1 - x0, 20) << "the windows do not overlap";
  EXPECT_GT(y1 - y0, 20) << "the windows do not overlap";
  return {(x0 + x1) / 2, (y0 + y1) / 2};
}

Spot centre(const ToolRect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

bool inside(const ToolRect& r, Spot s) {
  return r.x <= s.x && s.x < r.x + r.width && r.y <= s.y && s.y < r.y + r.height;
}

struct Desktop {
  const char* name;
  bool openbox;
  bool compositor;
};

void PrintTo(const Desktop& d, std::ostream* os) { *os << d.name; }

class ExclusionTest : public ::testing::TestWithParam<Desktop> {
 protected:
  void SetUp() override {
    if (GetParam().openbox) openbox_ = std::make_unique<OpenboxSession>(server_);
    if (GetParam().compositor) compositor_ = std::make_unique<CompositorSession>(server_);
  }

  // Brings a top-level window to the top of the stack as a user would: the
  // window manager raises it when there is one.
  void raise(unsigned long window) {
    const std::vector<std::string> argv =
        GetParam().openbox
            ? std::vector<std::string>{"xdotool", "windowactivate", "--sync",
                                       std::to_string(window)}
            : std::vector<std::string>{"xdotool", "windowraise", std::to_string(window)};
    CommandResult r = runTool(server_, argv);
    ASSERT_TRUE(r.status.success()) << r.err;
  }

  // Waits (a little) until the screen shows the colour at a point.
  Rgb awaitLiveColour(Spot at, Rgb wanted) {
    Rgb seen = liveColour(server_, at);
    for (int i = 0; i < 40 && !near(seen, wanted); ++i) {
      std::this_thread::sleep_for(Millis(50));
      seen = liveColour(server_, at);
    }
    return seen;
  }

  XvfbServer server_;
  std::unique_ptr<OpenboxSession> openbox_;
  std::unique_ptr<CompositorSession> compositor_;
  TempDir dir_;
};

TEST_P(ExclusionTest, ADisplayRecordingShowsWhatLiesBeneathTheExcludedProcessesWindows) {
  // The excluded process: a window, and a pop-up without _NET_WM_PID (its
  // process is known to the server only).
  Fixture excluded(server_, {"--title", "Excluded", "--geometry", "240x180+300+250", "--color",
                             "ff0000", "--window", "--override-redirect", "--no-pid", "--geometry",
                             "60x40+150+150", "--color", "00ffff"});
  // Another process: the window beneath, a pop-up, and a half-transparent
  // window partly over the window beneath.
  Fixture other(server_, {"--title",
                          "Under",
                          "--geometry",
                          "320x240+100+100",
                          "--color",
                          "00c000",
                          "--window",
                          "--override-redirect",
                          "--geometry",
                          "60x40+700+150",
                          "--color",
                          "ffff00",
                          "--window",
                          "--title",
                          "Glass",
                          "--geometry",
                          "100x100+40+40",
                          "--color",
                          "ff00ff",
                          "--alpha",
                          "128"});
  const ToolRect excludedRect = xwininfo(server_, excluded.window(0)).inside;
  const ToolRect excludedPopup = xwininfo(server_, excluded.window(1)).inside;
  const ToolRect under = xwininfo(server_, other.window(0)).inside;
  const ToolRect otherPopup = xwininfo(server_, other.window(1)).inside;
  const ToolRect glass = xwininfo(server_, other.window(2)).inside;
  const Spot overlap = overlapCentre(excludedRect, under);
  const Spot excludedAlone{excludedRect.x + excludedRect.width - 30,
                           excludedRect.y + excludedRect.height - 20};
  ASSERT_FALSE(inside(toolOuterFrame(server_, other.window(0)), excludedAlone));
  const Spot glassOverUnder = overlapCentre(glass, under);
  const Spot bare{1100, 700};

  // The excluded pop-up over the window beneath; that window over the
  // excluded window for now.
  ASSERT_TRUE(runTool(server_, {"xdotool", "windowraise", std::to_string(excluded.window(1))})
                  .status.success());
  ASSERT_TRUE(near(awaitLiveColour(centre(excludedPopup), kCyan), kCyan));
  ASSERT_TRUE(near(liveColour(server_, overlap), kGreen));
  const Rgb background = liveColour(server_, bare);
  const Rgb glassLive = liveColour(server_, glassOverUnder);

  const std::string out = dir_.file("display.mp4");
  RecorderProcess rec(
      server_, {"--exclude-pid", std::to_string(excluded.pid()), "--fps", "30", "--out", out});
  ASSERT_TRUE(rec.until("started", kRecorderStartTimeout))
      << rec.process().err().readAll(Millis(500));
  std::this_thread::sleep_for(Millis(1000));
  // Raised over the window beneath mid-recording: on screen it covers it now.
  raise(excluded.window(0));
  ASSERT_TRUE(near(awaitLiveColour(overlap, kRed), kRed));
  std::this_thread::sleep_for(Millis(1000));
  std::optional<json> stopped = rec.stop();
  ASSERT_TRUE(stopped);
  // Nothing but the "started" and "stopped" lines.
  EXPECT_EQ(rec.lines.size(), 2u) << json(rec.lines).dump();

  struct Check {
    const char* what;
    Spot at;
    Rgb colour;
    bool everyFrame;
  };
  const std::vector<Check> checks = {
      {"the window beneath, where the excluded window covers it", overlap, kGreen, true},
      {"the window beneath, where the excluded pop-up covers it", centre(excludedPopup), kGreen,
       true},
      {"the background, where the excluded window is alone", excludedAlone, background, true},
      {"the other process's window", centre(under), kGreen, false},
      {"the other process's pop-up", centre(otherPopup), kYellow, false},
      {"the half-transparent window, blended as the screen shows it", glassOverUnder, glassLive,
       false},
  };
  for (const Check& c : checks) {
    const std::vector<Rgb> colours = frameColours(out, c.at);
    ASSERT_GE(colours.size(), 2u) << c.what;
    for (size_t i = c.everyFrame ? 0 : colours.size() - 1; i < colours.size(); ++i) {
      EXPECT_TRUE(near(colours[i], c.colour))
          << c.what << " at " << c.at.x << "," << c.at.y << ": frame " << i << " of "
          << colours.size() << " shows " << colours[i] << ", expected " << c.colour;
    }
  }
}

TEST_P(ExclusionTest, AnAreaRecordingLeavesOutAnExcludedWindowThatComesGoesAndCloses) {
  // The window beneath covers the whole recorded area; a blue square marks
  // where its pixels land.
  Fixture other(server_, {"--title", "Under", "--geometry", "480x360+60+60", "--color", "00c000",
                          "--mark", "0000ff,40,40,40,40"});
  auto excluded = std::make_unique<Fixture>(
      server_, std::vector<std::string>{"--title", "Excluded", "--geometry", "200x150+800+450",
                                        "--color", "ff0000"});
  const std::string window = std::to_string(excluded->window());
  const ToolRect under = xwininfo(server_, other.window()).inside;
  const Spot middle = centre(under);
  auto xdotool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    CommandResult r = runTool(server_, args);
    EXPECT_TRUE(r.status.success()) << r.err;
  };
  const std::string ontoX = std::to_string(middle.x - 100), ontoY = std::to_string(middle.y - 75);

  const std::string out = dir_.file("area.mp4");
  RecorderProcess rec(server_, {"--area", "80,80,400,300", "--exclude-pid",
                                std::to_string(excluded->pid()), "--fps", "30", "--out", out});
  ASSERT_TRUE(rec.until("started", kRecorderStartTimeout))
      << rec.process().err().readAll(Millis(500));
  std::this_thread::sleep_for(Millis(800));
  // Each step shows on screen before the next: onto the window beneath in
  // the recorded area, away, back, hidden and shown again, closed.
  xdotool({"windowmove", window, ontoX, ontoY});
  ASSERT_TRUE(near(awaitLiveColour(middle, kRed), kRed));
  std::this_thread::sleep_for(Millis(400));
  xdotool({"windowmove", window, "800", "450"});
  ASSERT_TRUE(near(awaitLiveColour(middle, kGreen), kGreen));
  std::this_thread::sleep_for(Millis(400));
  xdotool({"windowmove", window, ontoX, ontoY});
  ASSERT_TRUE(near(awaitLiveColour(middle, kRed), kRed));
  std::this_thread::sleep_for(Millis(400));
  xdotool({"windowunmap", "--sync", window});
  ASSERT_TRUE(near(awaitLiveColour(middle, kGreen), kGreen));
  xdotool({"windowmap", "--sync", window});
  ASSERT_TRUE(near(awaitLiveColour(middle, kRed), kRed));
  std::this_thread::sleep_for(Millis(400));
  excluded.reset();
  ASSERT_TRUE(near(awaitLiveColour(middle, kGreen), kGreen));
  std::this_thread::sleep_for(Millis(400));
  ASSERT_TRUE(rec.stop());

  // The area starts at 80,80 of the screen.
  const std::vector<Rgb> colours = frameColours(out, {middle.x - 80, middle.y - 80});
  ASSERT_GE(colours.size(), 2u);
  for (size_t i = 0; i < colours.size(); ++i) {
    EXPECT_TRUE(near(colours[i], kGreen))
        << "frame " << i << " of " << colours.size() << " shows " << colours[i];
  }
  for (const Rgb& mark : frameColours(out, {under.x + 60 - 80, under.y + 60 - 80})) {
    EXPECT_TRUE(near(mark, Rgb{0, 0, 255})) << "the mark shows " << mark;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, ExclusionTest,
    ::testing::Values(Desktop{"bare", false, false}, Desktop{"openbox", true, false},
                      Desktop{"xcompmgr", false, true}, Desktop{"openbox_xcompmgr", true, true}),
    [](const ::testing::TestParamInfo<Desktop>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace orvex::test
