// The pointer on KWin, in-process against a headless KWin session of the
// file's own: the KWin script of ours follows the pointer the test moves through
// KWin's fake-input protocol, is gone from KWin once the pointer is given
// back, takes reports from KWin alone, and a script a killed run left is
// cleared at the next start. KWin's own answers (gdbus) are the independent
// reader of what is loaded.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gnome/session_bus.h"
#include "platform/kde/kde_input_listening.h"
#include "platform/kde/kwin_script_calls.h"
#include "tests/harness/child_process.h"
#include "tests/harness/environment.h"
#include "tests/harness/kde_session.h"
#include "tests/harness/kwin_tools.h"

namespace orvex::test {
namespace {

using namespace std::chrono_literals;

class KdePointerScriptTest : public KwinPointerSessionTest {
 protected:
  static void SetUpTestSuite() {
    KwinPointerSessionTest::SetUpTestSuite();
    if (session_ == nullptr) return;
    // The component reaches the session's bus and keeps its scripts in its
    // runtime directory, as the recorder does in the session.
    ::setenv("XDG_RUNTIME_DIR", runtimeDirectory(*session_).c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session_->busAddress().c_str(), 1);
  }

  static bool scriptLoaded(const std::string& plugin) {
    return kwinScriptLoaded(*session_, plugin);
  }
  static void movePointerTo(double x, double y) { pointer_->moveTo(x, y); }
  static CommandResult gdbus(std::vector<std::string> args) {
    args.insert(args.begin(), "gdbus");
    return runCommand(args, session_->environment(), {}, Millis(10000));
  }

  static std::string ourPlugin() { return kde::scriptPluginName("pointer", ::getpid()); }
  static std::string scriptFile(const std::string& plugin) {
    return kwinScriptFile(*session_, plugin);
  }
  static bool exists(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0;
  }
  static bool readsAt(kde::KdePointerState& pointer, double x, double y) {
    const std::optional<PointerReading> r = pointer.read();
    return r && r->location.x == x && r->location.y == y;
  }
};

TEST_F(KdePointerScriptTest, FollowsThePointerAndIsGoneFromKWinOnceGivenBack) {
  kde::KdePointerState pointer;
  EXPECT_FALSE(pointer.read().has_value());  // nothing before the script reports
  pointer.startFollowing();
  ASSERT_TRUE(scriptLoaded(ourPlugin())) << session_->log();
  EXPECT_TRUE(exists(scriptFile(ourPlugin())));
  // The first report comes at once, wherever the pointer is.
  EXPECT_TRUE(eventually([&] { return pointer.read().has_value(); }, 5000ms));

  // KWin gives scripts whole pixels.
  for (const Point p : {Point{300, 200}, Point{1250, 811}, Point{0, 0}, Point{1919, 1079}}) {
    movePointerTo(p.x, p.y);
    EXPECT_TRUE(eventually([&] { return readsAt(pointer, p.x, p.y); }, 5000ms))
        << "at " << p.x << "," << p.y;
    EXPECT_EQ(pointer.read()->buttons, 0u);
  }
  EXPECT_EQ(pointer.cursorShape(), "arrow");

  pointer.stopFollowing();
  EXPECT_FALSE(scriptLoaded(ourPlugin()));
  EXPECT_FALSE(exists(scriptFile(ourPlugin())));
  // No more reports, and no new script for a start after the stop.
  movePointerTo(700, 500);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(readsAt(pointer, 1919, 1079));
  pointer.startFollowing();
  EXPECT_FALSE(scriptLoaded(ourPlugin()));
}

TEST_F(KdePointerScriptTest, ReportsFromAnyoneButKWinAreRefused) {
  kde::KdePointerState pointer;
  pointer.startFollowing();
  movePointerTo(400, 300);
  ASSERT_TRUE(eventually([&] { return readsAt(pointer, 400, 300); }, 5000ms));

  // Another client on the bus (gdbus) calls our object as the script does.
  const std::string us = g_dbus_connection_get_unique_name(gnome::sessionBus());
  const CommandResult forged =
      gdbus({"call", "--session", "-d", us, "-o", kde::kScriptObjectPath, "-m",
             std::string(kde::kScriptInterface) + "." + kde::kScriptReportMethod,
             R"({"kind":"pointer","x":5,"y":6})"});
  EXPECT_FALSE(forged.status.success());
  EXPECT_NE(forged.err.find("AccessDenied"), std::string::npos) << forged.err;
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(readsAt(pointer, 400, 300));

  // KWin's own still count.
  movePointerTo(410, 320);
  EXPECT_TRUE(eventually([&] { return readsAt(pointer, 410, 320); }, 5000ms));
  pointer.stopFollowing();
}

TEST_F(KdePointerScriptTest, AScriptAKilledRunLeftIsClearedAtTheNextStartAndALiveOnesStays) {
  // A run killed outright: its process is gone, its script still in KWin.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  // A recorder still running (this test's own name stands for one).
  const pid_t live = ::fork();
  if (live == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(live, 0);
  const std::string leftover = kde::scriptPluginName("pointer", dead);
  const std::string running = kde::scriptPluginName("pointer", live);
  ::mkdir((runtimeDirectory(*session_) + "/orvex-kwin-scripts").c_str(), 0700);
  for (const std::string& plugin : {leftover, running}) {
    std::ofstream(scriptFile(plugin)) << "workspace.cursorPosChanged.connect(function () {});\n";
    const CommandResult loaded =
        gdbus({"call", "--session", "-d", "org.kde.KWin", "-o", "/Scripting", "-m",
               "org.kde.kwin.Scripting.loadScript", scriptFile(plugin), plugin});
    ASSERT_TRUE(loaded.status.success()) << loaded.err;
    ASSERT_TRUE(scriptLoaded(plugin));
  }

  kde::KdePointerState pointer;
  pointer.startFollowing();
  EXPECT_FALSE(scriptLoaded(leftover));
  EXPECT_FALSE(exists(scriptFile(leftover)));
  EXPECT_TRUE(scriptLoaded(running));
  EXPECT_TRUE(exists(scriptFile(running)));
  EXPECT_TRUE(scriptLoaded(ourPlugin()));
  pointer.stopFollowing();

  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);
  gdbus({"call", "--session", "-d", "org.kde.KWin", "-o", "/Scripting", "-m",
         "org.kde.kwin.Scripting.unloadScript", running});
  ::unlink(scriptFile(running).c_str());
}

}  // namespace
}  // namespace orvex::test
