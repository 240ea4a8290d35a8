// The X11 window source read in-process against a real Xvfb: displays,
// layers, desktops, stacking order and the failure paths that the listing
// program alone does not show.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/platform_error.h"
#include "platform/x11/x11_windows.h"
#include "tests/harness/fixture_process.h"
#include "tests/harness/x_tools.h"
#include "tests/harness/xvfb_server.h"

namespace orvex::test {
namespace {

using x11::X11WindowSource;

// DISPLAY of this test process, for the in-process source only; restored
// afterwards. Each test runs its own server.
class DisplayVariable {
 public:
  explicit DisplayVariable(const std::string& value) {
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    if (value.empty()) {
      ::unsetenv("DISPLAY");
    } else {
      ::setenv("DISPLAY", value.c_str(), 1);
    }
  }
  ~DisplayVariable() {
    if (old_) {
      ::setenv("DISPLAY", old_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }

 private:
  std::optional<std::string> old_;
};

// Polls until the condition holds (the window manager acts on its own time).
bool eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

const CaptureWindow* findWindow(const ShareableContent& content, unsigned long id) {
  for (const CaptureWindow& w : content.windows) {
    if (w.windowID == id) return &w;
  }
  return nullptr;
}

const WindowServerEntry* findEntry(const std::vector<WindowServerEntry>& list, unsigned long id) {
  for (const WindowServerEntry& e : list) {
    if (e.number == id) return &e;
  }
  return nullptr;
}

ptrdiff_t positionOf(const ShareableContent& content, unsigned long id) {
  auto it = std::find_if(content.windows.begin(), content.windows.end(),
                         [&](const CaptureWindow& w) { return w.windowID == id; });
  return it == content.windows.end() ? -1 : it - content.windows.begin();
}

class WindowSourceTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<XvfbServer>();
    if (GetParam()) openbox_ = std::make_unique<OpenboxSession>(*server_);
    display_ = std::make_unique<DisplayVariable>(server_->displayName());
  }
  void TearDown() override {
    display_.reset();
    openbox_.reset();
    server_.reset();
  }
  bool managed() const { return GetParam(); }

  std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<OpenboxSession> openbox_;
  std::unique_ptr<DisplayVariable> display_;
};

TEST_P(WindowSourceTest, DisplaysFollowRandrMonitors) {
  X11WindowSource source;

  ShareableContent before = source.shareableContent(false, true);
  ASSERT_EQ(before.displays.size(), 1u);
  EXPECT_EQ(before.displays[0].frame, (Rect{0, 0, 1280, 800}));
  EXPECT_EQ(before.displays[0].displayID, server_->existingAtom("screen"));
  EXPECT_EQ(source.mainDisplayID(), before.displays[0].displayID);

  ASSERT_TRUE(runTool(*server_, {"xrandr", "--setmonitor", "*left", "640/170x800/210+0+0", "none"})
                  .status.success());
  ASSERT_TRUE(
      runTool(*server_, {"xrandr", "--setmonitor", "right", "640/170x800/210+640+0", "none"})
          .status.success());
  std::vector<ToolMonitor> expected = xrandrMonitors(*server_);
  ShareableContent after = source.shareableContent(false, true);
  ASSERT_EQ(after.displays.size(), expected.size());
  for (const ToolMonitor& m : expected) {
    uint32_t id = static_cast<uint32_t>(server_->existingAtom(m.name));
    auto found = std::find_if(after.displays.begin(), after.displays.end(),
                              [&](const CaptureDisplay& d) { return d.displayID == id; });
    ASSERT_NE(found, after.displays.end()) << m.name;
    EXPECT_EQ(found->frame,
              (Rect{static_cast<double>(m.frame.x), static_cast<double>(m.frame.y),
                    static_cast<double>(m.frame.width), static_cast<double>(m.frame.height)}))
        << m.name;
    if (m.primary) {
      EXPECT_EQ(source.mainDisplayID(), id) << "the primary monitor is the main one";
    }
    auto mode = source.currentMode(id);
    ASSERT_TRUE(mode.has_value()) << m.name;
    EXPECT_EQ(mode->width, static_cast<double>(m.frame.width));
    EXPECT_EQ(mode->pixelWidth, mode->width) << "pixel scale 1";
  }
  EXPECT_FALSE(source.currentMode(0xFFFFFF).has_value());
}

TEST_P(WindowSourceTest, LayersFollowWindowTypes) {
  Fixture fixture(*server_, {"--title", "Plain", "--geometry", "300x200+40+40",   //
                             "--window", "--title", "Dock", "--type", "dock",     //
                             "--geometry", "400x80+0+700",                        //
                             "--window", "--title", "Desk", "--type", "desktop",  //
                             "--geometry", "1280x800+0+0"});
  unsigned long plain = fixture.window(0), dock = fixture.window(1), desk = fixture.window(2);
  X11WindowSource source;

  ShareableContent all = source.shareableContent(false, true);
  const CaptureWindow* p = findWindow(all, plain);
  const CaptureWindow* k = findWindow(all, dock);
  const CaptureWindow* d = findWindow(all, desk);
  ASSERT_TRUE(p && k && d);
  EXPECT_EQ(p->windowLayer, 0);
  EXPECT_GT(k->windowLayer, 0);
  EXPECT_LT(d->windowLayer, 0);
  EXPECT_TRUE(p->isOnScreen && k->isOnScreen && d->isOnScreen);
  ASSERT_TRUE(p->owningApplication.has_value());
  EXPECT_EQ(p->owningApplication->processID, fixture.pid());
  EXPECT_EQ(p->owningApplication->applicationName, "OrvexFixture");
  EXPECT_EQ(p->owningApplication->bundleIdentifier, "orvex-fixture");
  ASSERT_EQ(all.applications.size(), 1u) << "one process, one application";
  EXPECT_EQ(all.applications[0].processID, fixture.pid());

  ShareableContent withoutDesktop = source.shareableContent(true, true);
  EXPECT_NE(findWindow(withoutDesktop, plain), nullptr);
  EXPECT_NE(findWindow(withoutDesktop, dock), nullptr);
  EXPECT_EQ(findWindow(withoutDesktop, desk), nullptr);

  auto list = source.onScreenWindowList();
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(findEntry(*list, desk), nullptr) << "desktop elements are excluded";
  ASSERT_NE(findEntry(*list, dock), nullptr);
  const WindowServerEntry* e = findEntry(*list, plain);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->ownerPID, fixture.pid());
  EXPECT_EQ(e->ownerName, "OrvexFixture");
  EXPECT_EQ(e->name, "Plain");
  ASSERT_TRUE(e->bounds.has_value());
  EXPECT_EQ(e->bounds->x, p->frame.x);
  EXPECT_EQ(e->bounds->y, p->frame.y);
  EXPECT_EQ(e->bounds->width, p->frame.width);
  EXPECT_EQ(e->bounds->height, p->frame.height);
  ToolRect outer = toolOuterFrame(*server_, plain);
  EXPECT_EQ(p->frame, (Rect{static_cast<double>(outer.x), static_cast<double>(outer.y),
                            static_cast<double>(outer.width), static_cast<double>(outer.height)}));
}

TEST_P(WindowSourceTest, StackingOrderIsTopmostFirst) {
  Fixture fixture(*server_, {"--title", "Lower", "--geometry", "300x200+40+40",  //
                             "--window", "--title", "Upper", "--geometry", "300x200+200+120"});
  unsigned long lower = fixture.window(0), upper = fixture.window(1);
  X11WindowSource source;
  ShareableContent first = source.shareableContent(false, true);
  ASSERT_GE(positionOf(first, lower), 0);
  ASSERT_GE(positionOf(first, upper), 0);
  EXPECT_LT(positionOf(first, upper), positionOf(first, lower)) << "mapped last, on top";

  std::vector<std::string> raise =
      managed() ? std::vector<std::string>{"wmctrl", "-i", "-a", std::to_string(lower)}
                : std::vector<std::string>{"xdotool", "windowraise", std::to_string(lower)};
  ASSERT_TRUE(runTool(*server_, raise).status.success());
  EXPECT_TRUE(eventually([&] {
    ShareableContent now = source.shareableContent(false, true);
    return positionOf(now, lower) >= 0 && positionOf(now, lower) < positionOf(now, upper);
  })) << "raised window comes first";
}

TEST_P(WindowSourceTest, WindowsThatComeAndGoNeverFailTheRead) {
  Fixture fixture(*server_, {"--title", "Steady", "--churn"});
  X11WindowSource source;
  for (int i = 0; i < 150; ++i) {
    ShareableContent content = source.shareableContent(false, i % 2 == 0);
    ASSERT_NE(findWindow(content, fixture.window()), nullptr) << "read " << i;
    auto list = source.onScreenWindowList();
    ASSERT_TRUE(list.has_value()) << "read " << i;
    ASSERT_NE(findEntry(*list, fixture.window()), nullptr) << "read " << i;
  }
}

TEST_P(WindowSourceTest, LostServerIsAnErrorAndAFreshOneIsFound) {
  X11WindowSource source;
  EXPECT_NO_THROW(source.shareableContent(false, true));
  openbox_.reset();
  server_.reset();  // the server goes away under the open connection
  try {
    source.shareableContent(false, true);
    ADD_FAILURE() << "a lost server must be reported";
  } catch (const PlatformError& e) {
    EXPECT_FALSE(e.description().empty());
  }
  EXPECT_FALSE(source.onScreenWindowList().has_value());
  EXPECT_EQ(source.mainDisplayID(), 0u);

  XvfbServer fresh;
  display_.reset();
  display_ = std::make_unique<DisplayVariable>(fresh.displayName());
  EXPECT_EQ(source.shareableContent(false, true).displays.size(), 1u);
  display_.reset();
}

INSTANTIATE_TEST_SUITE_P(WindowManager, WindowSourceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Openbox" : "NoWindowManager";
                         });

// Desktops exist only where a window manager keeps them.
TEST(WindowSourceDesktopsTest, WindowsOnAnotherDesktopAreOffScreen) {
  XvfbServer server;
  OpenboxSession openbox(server);
  DisplayVariable display(server.displayName());
  Fixture fixture(server, {"--title", "Here", "--window", "--title", "Elsewhere"});
  unsigned long here = fixture.window(0), elsewhere = fixture.window(1);
  X11WindowSource source;

  ASSERT_TRUE(runTool(server, {"wmctrl", "-i", "-r", std::to_string(elsewhere), "-t", "1"})
                  .status.success());
  ASSERT_TRUE(eventually([&] { return !xwininfo(server, elsewhere).viewable; }));
  ShareableContent onScreen = source.shareableContent(false, true);
  EXPECT_NE(findWindow(onScreen, here), nullptr);
  EXPECT_EQ(findWindow(onScreen, elsewhere), nullptr);
  ShareableContent everything = source.shareableContent(false, false);
  ASSERT_NE(findWindow(everything, elsewhere), nullptr);
  EXPECT_FALSE(findWindow(everything, elsewhere)->isOnScreen);
  EXPECT_TRUE(findWindow(everything, here)->isOnScreen);
  auto list = source.onScreenWindowList();
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(findEntry(*list, elsewhere), nullptr);

  // On all desktops: on screen again.
  ASSERT_TRUE(runTool(server, {"wmctrl", "-i", "-r", std::to_string(elsewhere), "-t", "-1"})
                  .status.success());
  EXPECT_TRUE(eventually([&] {
    ShareableContent now = source.shareableContent(false, true);
    const CaptureWindow* w = findWindow(now, elsewhere);
    return w != nullptr && w->isOnScreen;
  }));
}

TEST(WindowSourceNoServerTest, UnreachableDisplayIsAnErrorNotAnExit) {
  for (std::string name : {"", ":4093"}) {
    SCOPED_TRACE("DISPLAY=" + name);
    DisplayVariable display(name);
    X11WindowSource source;
    try {
      source.shareableContent(false, true);
      ADD_FAILURE() << "no display must be reported";
    } catch (const PlatformError& e) {
      EXPECT_NE(e.description().find("display"), std::string::npos) << e.description();
    }
    EXPECT_FALSE(source.onScreenWindowList().has_value());
    EXPECT_EQ(source.mainDisplayID(), 0u);
    EXPECT_FALSE(source.currentMode(1).has_value());
  }
}

}  // namespace
}  // namespace orvex::test
