#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/gnome/shell_records.h"

namespace orvex::gnome {
namespace {

ShellWindow shellWindow(uint64_t id, const std::string& title, Rect frame) {
  ShellWindow w;
  w.id = id;
  w.pid = 4711;
  w.title = title;
  w.app = "Fixture";
  w.gtkAppId = "org.orvex.GtkFixture";
  w.wmClass = "org.orvex.GtkFixture";
  w.type = "normal";
  w.frame = frame;
  w.buffer = Rect{frame.x - 14, frame.y - 12, frame.width + 28, frame.height + 29};
  return w;
}

TEST(WindowIds, MutterIdsThatFitAreKept) {
  // Mutter 43 counts up from a random 32-bit start, e.g. 2649699156.
  EXPECT_EQ(windowIdFor(2649699156u), 2649699156u);
  EXPECT_EQ(windowIdFor(1), 1u);
  EXPECT_EQ(windowIdFor(0xFFFFFFFFull), 0xFFFFFFFFu);
}

TEST(WindowIds, WiderIdsFoldIntoThirtyTwoBits) {
  EXPECT_EQ(windowIdFor(0x100000005ull), 0x00000004u);
  EXPECT_EQ(windowIdFor(0x123456789ABCDEF0ull), 0x12345678u ^ 0x9ABCDEF0u);
  // The same id gives the same number in every call (and process).
  EXPECT_EQ(windowIdFor(0x100000007ull), windowIdFor(0x100000007ull));
}

TEST(WindowIds, ListingFindsTheWindowOfAnId) {
  const std::vector<ShellWindow> windows = {shellWindow(2649699157u, "b", {0, 0, 100, 100}),
                                            shellWindow(2649699156u, "a", {0, 0, 100, 100})};
  ASSERT_TRUE(findShellWindow(windows, 2649699156u));
  EXPECT_EQ(findShellWindow(windows, 2649699156u)->title, "a");
  EXPECT_FALSE(findShellWindow(windows, 7));
}

TEST(WindowIds, AFoldedIdTakenTwiceIsListedOnce) {
  // 0x1_00000005 folds onto 4, the id another window has as it is.
  const std::vector<ShellWindow> windows = {
      shellWindow(4, "first", {0, 0, 100, 100}),
      shellWindow(0x100000005ull, "second", {0, 0, 100, 100})};
  const ShareableContent content = shareableContentFrom(windows, {}, false, false);
  ASSERT_EQ(content.windows.size(), 1u);
  EXPECT_EQ(content.windows[0].title, "first");
}

TEST(DisplayIds, StablePerConnectorAndDistinct) {
  ShellMonitor a;
  a.connector = "Meta-0";
  ShellMonitor b;
  b.connector = "Meta-1";
  ShellMonitor again = a;
  again.index = 3;
  EXPECT_EQ(displayIdFor(a), displayIdFor(again));
  EXPECT_NE(displayIdFor(a), displayIdFor(b));
  EXPECT_NE(displayIdFor(a), 0u);
}

TEST(Snapshot, KeepsOnScreenWindowsTopmostFirst) {
  ShellWindow minimized = shellWindow(3, "minimized", {10, 10, 200, 200});
  minimized.minimized = true;
  ShellWindow elsewhere = shellWindow(4, "other workspace", {10, 10, 200, 200});
  elsewhere.onActiveWorkspace = false;
  ShellWindow desktop = shellWindow(5, "desktop", {0, 0, 1920, 1080});
  desktop.type = "desktop";
  ShellWindow noProcess = shellWindow(6, "no process", {5, 6, 70, 80});
  noProcess.pid = 0;
  const std::vector<ShellWindow> windows = {
      shellWindow(1, "top", {158, 80, 400, 300}), minimized, elsewhere, desktop, noProcess,
      shellWindow(2, "bottom", {0, 0, 500, 350})};
  ShellMonitor monitor;
  monitor.connector = "Meta-0";
  monitor.geometry = {0, 0, 1920, 1080};
  monitor.primary = true;

  const ShareableContent shown = shareableContentFrom(windows, {monitor}, false, true);
  std::vector<std::string> titles;
  for (const CaptureWindow& w : shown.windows) titles.push_back(w.title.value_or(""));
  EXPECT_EQ(titles, (std::vector<std::string>{"top", "desktop", "no process", "bottom"}));
  ASSERT_EQ(shown.displays.size(), 1u);
  EXPECT_EQ(shown.displays[0].frame, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(shown.windows[0].frame, (Rect{158, 80, 400, 300}));
  ASSERT_TRUE(shown.windows[0].owningApplication);
  EXPECT_EQ(shown.windows[0].owningApplication->processID, 4711);
  EXPECT_EQ(shown.windows[0].owningApplication->applicationName, "Fixture");
  EXPECT_EQ(shown.windows[0].owningApplication->bundleIdentifier, "org.orvex.GtkFixture");
  EXPECT_FALSE(shown.windows[2].owningApplication);
  EXPECT_LT(shown.windows[1].windowLayer, 0);

  const ShareableContent all = shareableContentFrom(windows, {monitor}, true, false);
  EXPECT_EQ(all.windows.size(), 5u);  // everything but the desktop
  EXPECT_FALSE(all.windows[1].isOnScreen);

  const std::vector<WindowServerEntry> entries = windowServerEntriesFrom(windows);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].number, 1u);
  EXPECT_FALSE(entries[1].ownerPID);  // nobody knows its process
  EXPECT_EQ(entries[2].bounds->width, 500);
}

// Where the frame is in a monitor-sized buffer whose crop region marks the
// window's buffer rectangle (shadows included).
struct CropCase {
  const char* name;
  std::optional<PixelRect> region;
  int bufferWidth, bufferHeight;
  Rect windowBuffer, frame;
  PixelRect expected;
};

void PrintTo(const CropCase& c, std::ostream* os) { *os << c.name; }

class FrameInBuffer : public ::testing::TestWithParam<CropCase> {};

TEST_P(FrameInBuffer, CutsTheFrameOut) {
  const CropCase& c = GetParam();
  const PixelRect got =
      frameInBuffer(c.region, c.bufferWidth, c.bufferHeight, c.windowBuffer, c.frame);
  EXPECT_EQ(got, c.expected) << got.x << "," << got.y << " " << got.width << "x" << got.height;
}

INSTANTIATE_TEST_SUITE_P(Regions, FrameInBuffer,
                         ::testing::Values(
                             // As observed: frame (158,80) 400x300 in buffer (144,68) 428x329.
                             CropCase{"shadow around the frame",
                                      PixelRect{144, 68, 428, 329},
                                      1920,
                                      1080,
                                      {144, 68, 428, 329},
                                      {158, 80, 400, 300},
                                      {158, 80, 400, 300}},
                             CropCase{"region at the buffer's origin",
                                      PixelRect{0, 0, 428, 329},
                                      1920,
                                      1080,
                                      {144, 68, 428, 329},
                                      {158, 80, 400, 300},
                                      {14, 12, 400, 300}},
                             CropCase{"no crop region: the buffer is the window's",
                                      std::nullopt,
                                      428,
                                      329,
                                      {144, 68, 428, 329},
                                      {158, 80, 400, 300},
                                      {14, 12, 400, 300}},
                             CropCase{"doubled monitor",
                                      PixelRect{0, 0, 856, 658},
                                      3840,
                                      2160,
                                      {144, 68, 428, 329},
                                      {158, 80, 400, 300},
                                      {28, 24, 800, 600}},
                             CropCase{"maximized, no shadow",
                                      PixelRect{0, 0, 1920, 1080},
                                      1920,
                                      1080,
                                      {0, 0, 1920, 1080},
                                      {0, 0, 1920, 1080},
                                      {0, 0, 1920, 1080}},
                             CropCase{"partly off the buffer",
                                      PixelRect{1800, 68, 428, 329},
                                      1920,
                                      1080,
                                      {144, 68, 428, 329},
                                      {158, 80, 400, 300},
                                      {1814, 80, 106, 300}},
                             CropCase{"empty region",
                                      PixelRect{0, 0, 0, 0},
                                      1920,
                                      1080,
                                      {144, 68, 428, 329},
                                      {158, 80, 400, 300},
                                      {0, 0, 0, 0}}));

// Absolute motion's coordinates in a monitor's stream: pixels from the
// monitor's origin, whether the stage is laid out in pixels (pixel scale 1)
// or in logical units (pixel scale = the monitor's scale).
TEST(MonitorStreamPoint, IsPixelsFromTheMonitorsOrigin) {
  struct Case {
    const char* name;
    Rect geometry;
    double pixelScale;
    Point global, expected;
  };
  const Case cases[] = {
      {"stage in pixels", {0, 0, 1920, 1080}, 1, {860, 631}, {860, 631}},
      {"second monitor", {1920, 0, 1280, 1024}, 1, {2000, 10}, {80, 10}},
      {"logical units at scale 2", {0, 0, 960, 540}, 2, {430, 315.5}, {860, 631}},
      {"logical units at 1.25, right of another",
       {1536, 0, 1536, 864},
       1.25,
       {1636, 80},
       {125, 100}},
  };
  for (const Case& c : cases) {
    ShellMonitor monitor;
    monitor.geometry = c.geometry;
    monitor.pixelScale = c.pixelScale;
    const Point got = monitorStreamPoint(monitor, c.global);
    EXPECT_DOUBLE_EQ(got.x, c.expected.x) << c.name;
    EXPECT_DOUBLE_EQ(got.y, c.expected.y) << c.name;
  }
}

// The points one absolute motion posts: off a monitor's left or top edge
// along one axis first (the shell's hot-corner barriers lie on them and
// catch a diagonal motion starting there), and onto the monitors.
TEST(MotionPoints, LeaveTheLeftAndTopEdgesAlongOneAxisAndStayOnTheMonitors) {
  struct Case {
    const char* name;
    std::optional<Point> from;
    Point to;
    std::vector<Point> expected;
  };
  const Case cases[] = {
      {"inside: straight there", Point{500, 400}, {860, 631}, {{860, 631}}},
      {"unknown start", std::nullopt, {860, 631}, {{860, 631}}},
      {"from the corner: right, down, then on",
       Point{0, 0},
       {860, 631},
       {{1, 0}, {1, 1}, {860, 631}}},
      {"from the left edge", Point{0, 300}, {860, 631}, {{1, 300}, {860, 631}}},
      {"from the top edge", Point{700, 0}, {860, 631}, {{700, 1}, {860, 631}}},
      {"along the top edge", Point{0, 0}, {500, 0}, {{500, 0}}},
      {"down the left edge", Point{0, 0}, {0, 500}, {{0, 500}}},
      {"left edge of the second monitor", Point{1920, 10}, {2000, 400}, {{1921, 10}, {2000, 400}}},
      {"less than a pixel away", Point{0, 0}, {0.5, 0.25}, {{0.5, 0}, {0.5, 0.25}}},
      {"off the monitors: onto the nearest", Point{100, 100}, {-40, 2000}, {{0, 1079}}},
      {"into the gap below the smaller monitor", Point{2000, 400}, {2100, 760}, {{2100, 719}}},
  };
  std::vector<ShellMonitor> monitors(2);
  monitors[0].geometry = {0, 0, 1920, 1080};
  monitors[1].geometry = {1920, 0, 1280, 720};
  for (const Case& c : cases) {
    const std::vector<Point> got = motionPoints(c.from, c.to, monitors);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_DOUBLE_EQ(got[i].x, c.expected[i].x) << c.name << " point " << i;
      EXPECT_DOUBLE_EQ(got[i].y, c.expected[i].y) << c.name << " point " << i;
    }
  }
}

}  // namespace
}  // namespace orvex::gnome
