#include "orvex-capture/target_selection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvex-capture/status_lines.h"
#include "tests/fakes/fake_window_sources.h"

namespace orvex::capture {
namespace {

using fakes::captureWindow;

constexpr uint32_t kMain = 1;

CommandLine cmd(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "orvex-capture");
  return CommandLine{std::move(rest)};
}

// Two displays side by side, the second one lower; three applications.
ShareableContent snapshot() {
  ShareableContent s;
  s.displays = {{kMain, Rect{0, 0, 1920, 1080}}, {2, Rect{1920, 0, 1280, 1024}}};
  s.applications = {{10, "Alpha", "alpha"}, {20, "Beta", "beta"}, {30, "Gamma", "gamma"}};

  CaptureWindow narrow = captureWindow(100, "Alpha", "Narrow", Rect{0, 0, 79, 500}, 10);
  CaptureWindow dock = captureWindow(101, "Alpha", "Dock", Rect{0, 0, 500, 500}, 10);
  dock.windowLayer = 20;
  CaptureWindow small = captureWindow(102, "Beta", "Beta small", Rect{10, 10, 200, 100}, 20);
  CaptureWindow big = captureWindow(103, "Beta", "Beta big", Rect{2000, 100, 800, 600}, 20);
  CaptureWindow hidden = captureWindow(104, "Beta", "Beta hidden", Rect{0, 0, 1500, 1000}, 20);
  hidden.isOnScreen = false;
  CaptureWindow orphan = captureWindow(105, std::nullopt, "No owner", Rect{100, 100, 400, 300});
  CaptureWindow terminalApp = captureWindow(106, "Terminal", "shell", Rect{50, 50, 400, 300}, 30);
  CaptureWindow terminalTitle =
      captureWindow(107, "Gamma", "Terminal Notes", Rect{60, 60, 400, 300}, 30);
  CaptureWindow sameAreaA = captureWindow(108, "Delta", "A", Rect{0, 0, 300, 200}, 40);
  CaptureWindow sameAreaB = captureWindow(109, "Delta", "B", Rect{0, 0, 200, 300}, 40);
  CaptureWindow offDisplays =
      captureWindow(110, "Omega", "Far away", Rect{9000, 9000, 400, 300}, 50);
  s.windows = {narrow,      dock,          small,     big,       hidden,     orphan,
               terminalApp, terminalTitle, sameAreaA, sameAreaB, offDisplays};
  return s;
}

Target select(std::vector<std::string> args, const ShareableContent& s = snapshot(),
              std::vector<int32_t> excluded = {}) {
  return selectTarget(cmd(std::move(args)), s, excluded, kMain);
}

std::string failure(std::vector<std::string> args, const ShareableContent& s = snapshot()) {
  try {
    select(std::move(args), s);
  } catch (const FatalError& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(DisplayRules, PickTheRequestedMainOrFirstDisplay) {
  struct Case {
    std::vector<std::string> args;
    uint32_t display;
  };
  const std::vector<Case> cases = {
      {{}, kMain},
      {{"--display", "2"}, 2},
      {{"--display", "99"}, kMain},  // unknown: the first display of the snapshot
      {{"--display", "abc"}, kMain},
  };
  for (const Case& c : cases) {
    Target t = select(c.args);
    EXPECT_EQ(t.filter.kind, ContentFilter::Kind::display);
    EXPECT_EQ(t.filter.displayID, c.display);
    EXPECT_EQ(t.displayID, c.display);
    ASSERT_TRUE(t.scaleDisplay);
    EXPECT_EQ(t.captureRect, t.scaleDisplay->frame);
    EXPECT_FALSE(t.sourceRect);
    EXPECT_FALSE(t.window);
  }
}

TEST(DisplayRules, UnknownDisplayRecordsTheFirstDisplayNotTheMainOne) {
  ShareableContent s = snapshot();
  Target t = selectTarget(cmd({"--display", "99"}), s, {}, 2);
  EXPECT_EQ(t.displayID, kMain);
  Target main = selectTarget(cmd({}), s, {}, 2);
  EXPECT_EQ(main.displayID, 2u);
}

// Processes without a window yet follow the snapshot's, so that a window
// they open during the recording stays out of it; no identifier twice, and
// none that names no process.
TEST(DisplayRules, ExcludeTheSnapshotsApplicationsFirstThenTheOtherProcesses) {
  Target t = select({}, snapshot(), {30, 99, 10, 0, -4, 30, 99});
  EXPECT_EQ(t.filter.excludedProcessIDs, (std::vector<int32_t>{10, 30, 99}));
  EXPECT_TRUE(t.filter.exceptingWindowIDs.empty());
}

TEST(DisplayRules, FailWithoutAnyDisplay) {
  ShareableContent empty = snapshot();
  empty.displays.clear();
  EXPECT_EQ(failure({}, empty), "no display to record");
  EXPECT_EQ(failure({"--area", "0,0,100,100"}, empty), "no display");
}

TEST(AreaRules, ClipTheAreaToTheDisplayHoldingItsCentre) {
  struct Case {
    std::string area;
    std::vector<std::string> more;
    uint32_t display;
    Rect source;
    Rect capture;
  };
  const std::vector<Case> cases = {
      {"100,100,800,600", {}, kMain, {100, 100, 800, 600}, {100, 100, 800, 600}},
      {"2000,100,400,300", {}, 2, {80, 100, 400, 300}, {2000, 100, 400, 300}},
      // Hanging over the bottom-right corner: the centre lies on no display,
      // so the main display is used and the area clipped to it.
      {"1800,900,400,400", {}, kMain, {1800, 900, 120, 180}, {1800, 900, 120, 180}},
      {"1900,1000,400,400", {"--display", "2"}, 2, {0, 1000, 380, 24}, {1920, 1000, 380, 24}},
      {"a, 0,0 ,800,600", {}, kMain, {0, 0, 800, 600}, {0, 0, 800, 600}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--area", c.area};
    args.insert(args.end(), c.more.begin(), c.more.end());
    Target t = select(args, snapshot(), {20});
    EXPECT_EQ(t.displayID, c.display) << c.area;
    EXPECT_EQ(t.filter.displayID, c.display) << c.area;
    EXPECT_EQ(t.filter.excludedProcessIDs, (std::vector<int32_t>{20})) << c.area;
    EXPECT_EQ(t.sourceRect, c.source) << c.area;
    EXPECT_EQ(t.captureRect, c.capture) << c.area;
  }
}

TEST(AreaRules, FailInTheDocumentedOrder) {
  struct Case {
    std::string area;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"0,0,15,100", "--area x,y,w,h in screen points"},
      {"0,0,100,15", "--area x,y,w,h in screen points"},
      {"0,0,100", "--area x,y,w,h in screen points"},
      {"0,0,100,100,5", "--area x,y,w,h in screen points"},
      {"0,0,nan,100", "--area x,y,w,h in screen points"},
      {"5000,5000,100,100", "--area is outside every display"},
      {"-90,0,100,100", "--area is outside every display"},  // 10 points on the display
      {"-inf,0,100,100", "--area is outside every display"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure({"--area", c.area}), c.error) << c.area;
}

TEST(WindowRules, ApplyWhenAnyWindowOptionHasAValue) {
  // --area is never read once a window option is given.
  Target t = select({"--area", "bad", "--match", "beta big"});
  ASSERT_TRUE(t.window);
  EXPECT_EQ(t.window->windowID, 103u);
  EXPECT_EQ(t.filter.kind, ContentFilter::Kind::window);
  EXPECT_EQ(t.filter.windowID, 103u);
  EXPECT_EQ(failure({"--window-id", "abc"}), "no window matches  \u2014 try --list");
}

TEST(WindowRules, ChooseByIdentifierProcessOrQuery) {
  struct Case {
    std::vector<std::string> args;
    uint32_t expected;
  };
  const std::vector<Case> cases = {
      {{"--window-id", "105"}, 105},                 // no owning application: still a candidate
      {{"--window-id", "102", "--pid", "30"}, 102},  // the identifier comes first
      {{"--window-id", "abc", "--match", "SHELL"}, 106},  // unparseable: the query decides
      {{"--window-id", "999", "--match", "shell"}, 106},  // no such candidate: the query decides
      {{"--pid", "20"}, 103},                             // largest on-screen window of the process
      {{"--pid", "40"}, 108},                             // equal areas: the earlier one
      {{"--pid", "20", "--match", "shell"}, 103},         // the process wins over the query
      {{"--match", "terminal"}, 107},                     // titles are searched before app names
      {{"--match", "gamma"}, 107},
      {{"--match", "BETA"}, 102},
  };
  for (const Case& c : cases) {
    Target t = select(c.args);
    ASSERT_TRUE(t.window) << c.args[0];
    EXPECT_EQ(t.window->windowID, c.expected) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(t.captureRect, t.window->frame);
    EXPECT_FALSE(t.sourceRect);
  }
}

TEST(WindowRules, FailWithTheIdentifierOrTheLowercasedQuery) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--window-id", "100"}, "no window matches 100 \u2014 try --list"},  // 79 wide
      {{"--window-id", "101"}, "no window matches 101 \u2014 try --list"},  // layer 20
      {{"--window-id", "999"}, "no window matches 999 \u2014 try --list"},
      {{"--window-id", "abc", "--match", "NoSuch"}, "no window matches nosuch \u2014 try --list"},
      {{"--pid", "777"}, "no window matches  \u2014 try --list"},
      {{"--pid", "10"}, "no window matches  \u2014 try --list"},  // only non-candidates
      {{"--match", "narrow"}, "no window matches narrow \u2014 try --list"},
      // Nothing matches: that wins over a malformed --crop.
      {{"--match", "nothing", "--crop", "1,2"}, "no window matches nothing \u2014 try --list"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.args), c.error) << c.args[0] << " " << c.args[1];
}

TEST(WindowRules, CropCutsTheWindowAndSetsASourceRectangle) {
  Target t = select({"--window-id", "103", "--crop", "10,20,30,40"});
  EXPECT_EQ(t.captureRect, (Rect{2040, 110, 740, 560}));
  EXPECT_EQ(t.sourceRect, (Rect{40, 10, 740, 560}));
  ASSERT_TRUE(t.crop);

  Target zero = select({"--window-id", "103", "--crop", "0,0,0,0"});
  EXPECT_EQ(zero.captureRect, (Rect{2000, 100, 800, 600}));
  EXPECT_EQ(zero.sourceRect, (Rect{0, 0, 800, 600}));

  EXPECT_EQ(failure({"--window-id", "102", "--crop", "0,0,41,0"}),
            "--crop leaves less than 80\u00d760 points of the window");
  EXPECT_EQ(failure({"--window-id", "102", "--crop", "0,121,0,0"}),
            "--crop leaves less than 80\u00d760 points of the window");
  EXPECT_EQ(failure({"--window-id", "102", "--crop", "0,0,-1,0"}),
            "--crop top,right,bottom,left in points");
  // A display target never reads --crop.
  EXPECT_NO_THROW(select({"--crop", "bad"}));
}

TEST(WindowRules, ExcludedProcessesPlayNoPart) {
  Target t = select({"--window-id", "102"}, snapshot(), {20});
  EXPECT_TRUE(t.filter.excludedProcessIDs.empty());
  EXPECT_FALSE(t.displayID);
}

TEST(WindowRules, PixelScaleDisplayHoldsTheWindowsCentre) {
  EXPECT_EQ(select({"--window-id", "103"}).scaleDisplay->displayID, 2u);
  EXPECT_EQ(select({"--window-id", "102"}).scaleDisplay->displayID, kMain);
  EXPECT_EQ(select({"--window-id", "110"}).scaleDisplay->displayID,
            kMain);  // on no display: the first
  // The centre of the uncropped frame decides, not that of the cropped one.
  ShareableContent s = snapshot();
  s.windows.push_back(captureWindow(111, "Edge", "Edge", Rect{1800, 0, 300, 300}, 60));
  EXPECT_EQ(select({"--window-id", "111", "--crop", "0,150,0,0"}, s).scaleDisplay->displayID, 2u);
  ShareableContent none = snapshot();
  none.displays.clear();
  EXPECT_FALSE(select({"--window-id", "102"}, none).scaleDisplay);
}

TEST(Intersection, TouchingEdgesGiveAnEmptyRectangleAndDisjointNone) {
  EXPECT_EQ(intersection(Rect{0, 0, 10, 10}, Rect{10, 0, 10, 10}), (Rect{10, 0, 0, 10}));
  EXPECT_EQ(intersection(Rect{0, 0, 10, 10}, Rect{11, 0, 10, 10}), std::nullopt);
  EXPECT_EQ(intersection(Rect{0, 0, 10, 10}, Rect{5, 5, 10, 10}), (Rect{5, 5, 5, 5}));
}

}  // namespace
}  // namespace orvex::capture
