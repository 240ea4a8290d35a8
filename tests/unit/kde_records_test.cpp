#include "platform/kde/kde_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/display_ids.h"

namespace orvex::kde {
namespace {

KwinWindow window(uint32_t id, const std::string& uuid, int32_t pid = 100) {
  KwinWindow w;
  w.id = id;
  w.uuid = uuid;
  w.pid = pid;
  w.title = "Window " + std::to_string(id);
  w.appId = "org.example.App" + std::to_string(id);
  w.frame = Rect{10.0 * id, 20, 300, 200};
  w.complete = true;
  return w;
}

std::vector<uint32_t> ids(const std::vector<KwinWindow>& windows) {
  std::vector<uint32_t> out;
  for (const KwinWindow& w : windows) out.push_back(w.id);
  return out;
}

TEST(KdeStacking, TopmostFirstWithUnstackedWindowsOnTopNewestFirst) {
  const std::vector<KwinWindow> windows = {window(1, "a"), window(2, "b"), window(3, "c"),
                                           window(4, "d"), window(5, "e")};
  // KWin's list is bottom first; 4 and 5 are too new to be in it.
  EXPECT_EQ(ids(topmostFirst(windows, {"b", "c", "a"})), (std::vector<uint32_t>{5, 4, 1, 3, 2}));
  EXPECT_EQ(ids(topmostFirst(windows, {})), (std::vector<uint32_t>{5, 4, 3, 2, 1}));
}

struct ScreenCase {
  const char* name;
  uint32_t state;
  std::vector<std::string> desktops;
  std::optional<std::string> current;
  Rect frame;
  bool onScreen;
};

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class KdeOnScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(KdeOnScreen, FollowsMinimizedDesktopAndArea) {
  const ScreenCase& c = GetParam();
  KwinWindow w = window(1, "a");
  w.state = c.state;
  w.desktops = c.desktops;
  w.frame = c.frame;
  EXPECT_EQ(isOnScreen(w, c.current), c.onScreen);
}

const Rect kSome{0, 0, 100, 100};

INSTANTIATE_TEST_SUITE_P(
    Cases, KdeOnScreen,
    ::testing::Values(ScreenCase{"plain", 0, {"d1"}, "d1", kSome, true},
                      ScreenCase{"minimized", kStateMinimized, {"d1"}, "d1", kSome, false},
                      ScreenCase{"on another desktop", 0, {"d2"}, "d1", kSome, false},
                      ScreenCase{"on all desktops", kStateOnAllDesktops, {"d2"}, "d1", kSome, true},
                      ScreenCase{"desktop unknown", 0, {"d2"}, std::nullopt, kSome, true},
                      ScreenCase{"no desktop reported", 0, {}, "d1", kSome, true},
                      ScreenCase{"no area", 0, {"d1"}, "d1", Rect{5, 5, 0, 0}, false}));

TEST(KdeRecords, ApplicationNameFromTheDesktopFileElseTheAppIdElseTheResourceName) {
  KwinWindow w = window(1, "a");
  const DesktopFileName files = [](const std::string& appId) -> std::optional<std::string> {
    if (appId == "org.kde.dolphin") return "Dolphin";
    return std::nullopt;
  };
  w.appId = "org.kde.dolphin";
  EXPECT_EQ(applicationName(w, files), "Dolphin");
  w.appId = "org.example.Unlisted";
  EXPECT_EQ(applicationName(w, files), "org.example.Unlisted");
  w.appId.clear();
  w.resourceName = "xterm";
  EXPECT_EQ(applicationName(w, files), "xterm");
}

TEST(KdeRecords, DesktopEntryNameReadsTheEntryGroupOnly) {
  EXPECT_EQ(desktopEntryName("[Desktop Entry]\nType=Application\nName=Files\nName[de]=Dateien\n"),
            "Files");
  EXPECT_EQ(desktopEntryName("[Desktop Action new]\nName=New\n[Desktop Entry]\nName = Kate\r\n"),
            "Kate");
  EXPECT_EQ(desktopEntryName("[Desktop Entry]\nType=Application\n"), std::nullopt);
  EXPECT_EQ(desktopEntryName("Name=Outside\n"), std::nullopt);
}

TEST(KdeRecords, DisplayIdsAreStableHashesOfTheOutputName) {
  KwinOutput named;
  named.name = "Virtual-1";
  named.index = 3;
  EXPECT_EQ(displayIdFor(named), stableDisplayId("Virtual-1"));
  // FNV-1a of the name, the same number in every run and process.
  EXPECT_EQ(stableDisplayId(""), 2166136261u);
  EXPECT_EQ(stableDisplayId("a"), 0xe40c292cu);
  KwinOutput unnamed;
  unnamed.index = 1;
  EXPECT_EQ(displayIdFor(unnamed), stableDisplayId("output-1"));
  EXPECT_NE(displayIdFor(unnamed), displayIdFor(named));
}

TEST(KdeRecords, SnapshotKeepsTheProtocolIdsFramesAndOwners) {
  std::vector<KwinWindow> windows = {window(7, "a", 4242), window(9, "b", 0),
                                     window(12, "c", 4242)};
  windows[2].state = kStateMinimized;
  KwinOutput output;
  output.name = "Virtual-1";
  output.geometry = Rect{0, 0, 1920, 1080};
  const ShareableContent all =
      shareableContentFrom(windows, {output}, std::nullopt, nullptr, false, false);
  ASSERT_EQ(all.displays.size(), 1u);
  EXPECT_EQ(all.displays[0].displayID, stableDisplayId("Virtual-1"));
  ASSERT_EQ(all.windows.size(), 3u);
  EXPECT_EQ(all.windows[0].windowID, 7u);
  EXPECT_EQ(all.windows[0].frame.x, 70);
  ASSERT_TRUE(all.windows[0].owningApplication.has_value());
  EXPECT_EQ(all.windows[0].owningApplication->processID, 4242);
  EXPECT_EQ(all.windows[0].owningApplication->applicationName, "org.example.App7");
  // A window of unknown process has no owner.
  EXPECT_FALSE(all.windows[1].owningApplication.has_value());
  EXPECT_FALSE(all.windows[2].isOnScreen);
  // One application per process.
  EXPECT_EQ(all.applications.size(), 1u);

  const ShareableContent shown =
      shareableContentFrom(windows, {output}, std::nullopt, nullptr, false, true);
  EXPECT_EQ(shown.windows.size(), 2u);

  const std::vector<WindowServerEntry> entries =
      windowServerEntriesFrom(windows, std::nullopt, nullptr);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].number, 7u);
  EXPECT_EQ(entries[0].ownerPID, 4242);
  EXPECT_EQ(entries[0].ownerName, "org.example.App7");
  EXPECT_EQ(entries[1].number, 9u);
  EXPECT_FALSE(entries[1].ownerPID.has_value());
}

TEST(KdeRecords, DesktopWindowsAreBelowAndPanelsAbove) {
  KwinWindow desktop = window(1, "a");
  desktop.state = kStateKeepBelow | kStateSkipTaskbar;
  KwinWindow panel = window(2, "b");
  panel.state = kStateKeepAbove | kStateSkipTaskbar;
  KwinWindow pinned = window(3, "c");
  pinned.state = kStateKeepAbove;
  EXPECT_EQ(layerFor(desktop), kDesktopLayer);
  EXPECT_EQ(layerFor(panel), kPanelLayer);
  EXPECT_EQ(layerFor(pinned), 0);
  const ShareableContent content =
      shareableContentFrom({desktop, panel, pinned}, {}, std::nullopt, nullptr, true, false);
  EXPECT_EQ(content.windows.size(), 2u);
}

}  // namespace
}  // namespace orvex::kde
