// The pointer on KWin, in-process against a headless KWin of the test's
// own: the KWin script of ours follows the pointer the test moves through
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
#include <wayland-client.h>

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
#include "platform/kde/protocols/fake-input-client-protocol.h"
#include "tests/harness/child_process.h"
#include "tests/harness/environment.h"

namespace orvex::test {
namespace {

using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& condition, Millis timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// A headless KWin on a session bus of its own, in a runtime directory of
// its own, offering every protocol to every client. The test process joins
// that bus and runtime directory (the component under test is in-process).
class KWinSession {
 public:
  KWinSession() {
    runtime_ = dir_.file("runtime");
    ::mkdir(runtime_.c_str(), 0700);
    busAddress_ = "unix:path=" + runtime_ + "/bus";
    env_ = childEnvironment(
        "", {"XDG_RUNTIME_DIR=" + runtime_, "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
             "KWIN_WAYLAND_NO_PERMISSION_CHECKS=1", "QT_QPA_PLATFORM=wayland"});
    ChildOptions bus;
    bus.argv = {"dbus-daemon", "--session", "--nofork", "--address=" + busAddress_};
    bus.env = env_;
    bus_ = std::make_unique<ChildProcess>(bus);
    if (!waitUntil(
            [&] {
              return gdbus({"call", "--session", "-d", "org.freedesktop.DBus", "-o",
                            "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.GetId"})
                  .status.success();
            },
            10000ms)) {
      throw std::runtime_error("the session bus did not start");
    }
    // The packaged binary carries a file capability and refuses to run as
    // root; a copy keeps the name KWin needs for its platform plugin.
    const std::string kwin = dir_.file("kwin_wayland");
    {
      std::ifstream in("/usr/bin/kwin_wayland", std::ios::binary);
      std::ofstream out(kwin, std::ios::binary);
      out << in.rdbuf();
    }
    ::chmod(kwin.c_str(), 0755);
    ChildOptions compositor;
    compositor.argv = {kwin,
                       "--virtual",
                       "--width",
                       "1920",
                       "--height",
                       "1080",
                       "--socket",
                       "kwin-test",
                       "--no-lockscreen",
                       "--no-global-shortcuts"};
    compositor.env = env_;
    compositor.stdoutFile = dir_.file("kwin.log");
    compositor.stderrFile = dir_.file("kwin.log");
    kwin_ = std::make_unique<ChildProcess>(compositor);
    // Ready once the socket is there and KWin's scripting answers (it comes
    // on the bus a moment after KWin's name).
    const bool ready = waitUntil(
        [&] {
          struct stat socket {};
          return ::stat((runtime_ + "/kwin-test").c_str(), &socket) == 0 &&
                 gdbus({"call", "--session", "-d", "org.kde.KWin", "-o", "/Scripting", "-m",
                        "org.kde.kwin.Scripting.isScriptLoaded", "none"})
                     .status.success();
        },
        30000ms);
    if (!ready) throw std::runtime_error("KWin did not start:\n" + log());
  }

  ~KWinSession() {
    if (fakeInput_ != nullptr) org_kde_kwin_fake_input_destroy(fakeInput_);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    if (display_ != nullptr) wl_display_disconnect(display_);
    kwin_.reset();
    bus_.reset();
  }

  const std::string& runtime() const { return runtime_; }
  const std::string& busAddress() const { return busAddress_; }

  CommandResult gdbus(std::vector<std::string> args) const {
    args.insert(args.begin(), "gdbus");
    return runCommand(args, env_, {}, 10000ms);
  }
  // KWin's own answer: whether a script of that plugin name is loaded.
  bool scriptLoaded(const std::string& plugin) const {
    const CommandResult r = gdbus({"call", "--session", "-d", "org.kde.KWin", "-o", "/Scripting",
                                   "-m", "org.kde.kwin.Scripting.isScriptLoaded", plugin});
    return r.status.success() && r.out.find("true") != std::string::npos;
  }

  // Puts the pointer at a global position through fake input.
  void movePointerTo(double x, double y) {
    if (display_ == nullptr) connectFakeInput();
    org_kde_kwin_fake_input_pointer_motion_absolute(fakeInput_, wl_fixed_from_double(x),
                                                    wl_fixed_from_double(y));
    wl_display_roundtrip(display_);
  }

  std::string log() const {
    std::ifstream in(dir_.file("kwin.log"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void connectFakeInput() {
    display_ = wl_display_connect((runtime_ + "/kwin-test").c_str());
    if (display_ == nullptr) throw std::runtime_error("cannot connect to KWin's Wayland socket");
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener listener = {
        [](void* data, wl_registry* r, uint32_t name, const char* interface, uint32_t) {
          if (std::string(interface) == org_kde_kwin_fake_input_interface.name) {
            static_cast<KWinSession*>(data)->fakeInput_ = static_cast<org_kde_kwin_fake_input*>(
                wl_registry_bind(r, name, &org_kde_kwin_fake_input_interface, 4));
          }
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(registry_, &listener, this);
    wl_display_roundtrip(display_);
    if (fakeInput_ == nullptr) throw std::runtime_error("KWin offers no fake input");
    org_kde_kwin_fake_input_authenticate(fakeInput_, "orvex tests", "move the pointer");
    wl_display_roundtrip(display_);
  }

  TempDir dir_;
  std::string runtime_;
  std::string busAddress_;
  std::vector<std::string> env_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> kwin_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  org_kde_kwin_fake_input* fakeInput_ = nullptr;
};

class KdePointerScriptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::access("/usr/bin/kwin_wayland", X_OK) != 0) {
      startError_ = "kwin_wayland is not installed";
      return;
    }
    try {
      session_ = new KWinSession();
      // The component reaches the session bus and keeps its scripts in the
      // runtime directory as the recorder would in this session.
      ::setenv("XDG_RUNTIME_DIR", session_->runtime().c_str(), 1);
      ::setenv("DBUS_SESSION_BUS_ADDRESS", session_->busAddress().c_str(), 1);
    } catch (const std::exception& error) {
      startError_ = error.what();
    }
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override {
    if (startError_ == "kwin_wayland is not installed") GTEST_SKIP() << startError_;
    ASSERT_NE(session_, nullptr) << startError_;
  }

  static std::string ourPlugin() { return kde::scriptPluginName("pointer", ::getpid()); }
  static std::string scriptFile(const std::string& plugin) {
    return session_->runtime() + "/orvex-kwin-scripts/" + plugin + ".js";
  }
  static bool exists(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0;
  }
  static bool readsAt(kde::KdePointerState& pointer, double x, double y) {
    const std::optional<PointerReading> r = pointer.read();
    return r && r->location.x == x && r->location.y == y;
  }

  inline static KWinSession* session_ = nullptr;
  inline static std::string startError_;
};

TEST_F(KdePointerScriptTest, FollowsThePointerAndIsGoneFromKWinOnceGivenBack) {
  kde::KdePointerState pointer;
  EXPECT_FALSE(pointer.read().has_value());  // nothing before the script reports
  pointer.startFollowing();
  ASSERT_TRUE(session_->scriptLoaded(ourPlugin())) << session_->log();
  EXPECT_TRUE(exists(scriptFile(ourPlugin())));
  // The first report comes at once, wherever the pointer is.
  EXPECT_TRUE(waitUntil([&] { return pointer.read().has_value(); }, 5000ms));

  // KWin gives scripts whole pixels.
  for (const Point p : {Point{300, 200}, Point{1250, 811}, Point{0, 0}, Point{1919, 1079}}) {
    session_->movePointerTo(p.x, p.y);
    EXPECT_TRUE(waitUntil([&] { return readsAt(pointer, p.x, p.y); }, 5000ms))
        << "at " << p.x << "," << p.y;
    EXPECT_EQ(pointer.read()->buttons, 0u);
  }
  EXPECT_EQ(pointer.cursorShape(), "arrow");

  pointer.stopFollowing();
  EXPECT_FALSE(session_->scriptLoaded(ourPlugin()));
  EXPECT_FALSE(exists(scriptFile(ourPlugin())));
  // No more reports, and no new script for a start after the stop.
  session_->movePointerTo(700, 500);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(readsAt(pointer, 1919, 1079));
  pointer.startFollowing();
  EXPECT_FALSE(session_->scriptLoaded(ourPlugin()));
}

TEST_F(KdePointerScriptTest, ReportsFromAnyoneButKWinAreRefused) {
  kde::KdePointerState pointer;
  pointer.startFollowing();
  session_->movePointerTo(400, 300);
  ASSERT_TRUE(waitUntil([&] { return readsAt(pointer, 400, 300); }, 5000ms));

  // Another client on the bus (gdbus) calls our object as the script does.
  const std::string us = g_dbus_connection_get_unique_name(gnome::sessionBus());
  const CommandResult forged =
      session_->gdbus({"call", "--session", "-d", us, "-o", kde::kScriptObjectPath, "-m",
                       std::string(kde::kScriptInterface) + "." + kde::kScriptReportMethod,
                       R"({"kind":"pointer","x":5,"y":6})"});
  EXPECT_FALSE(forged.status.success());
  EXPECT_NE(forged.err.find("AccessDenied"), std::string::npos) << forged.err;
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(readsAt(pointer, 400, 300));

  // KWin's own still count.
  session_->movePointerTo(410, 320);
  EXPECT_TRUE(waitUntil([&] { return readsAt(pointer, 410, 320); }, 5000ms));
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
  ::mkdir((session_->runtime() + "/orvex-kwin-scripts").c_str(), 0700);
  for (const std::string& plugin : {leftover, running}) {
    std::ofstream(scriptFile(plugin)) << "workspace.cursorPosChanged.connect(function () {});\n";
    const CommandResult loaded =
        session_->gdbus({"call", "--session", "-d", "org.kde.KWin", "-o", "/Scripting", "-m",
                         "org.kde.kwin.Scripting.loadScript", scriptFile(plugin), plugin});
    ASSERT_TRUE(loaded.status.success()) << loaded.err;
    ASSERT_TRUE(session_->scriptLoaded(plugin));
  }

  kde::KdePointerState pointer;
  pointer.startFollowing();
  EXPECT_FALSE(session_->scriptLoaded(leftover));
  EXPECT_FALSE(exists(scriptFile(leftover)));
  EXPECT_TRUE(session_->scriptLoaded(running));
  EXPECT_TRUE(exists(scriptFile(running)));
  EXPECT_TRUE(session_->scriptLoaded(ourPlugin()));
  pointer.stopFollowing();

  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);
  session_->gdbus({"call", "--session", "-d", "org.kde.KWin", "-o", "/Scripting", "-m",
                   "org.kde.kwin.Scripting.unloadScript", running});
  ::unlink(scriptFile(running).c_str());
}

}  // namespace
}  // namespace orvex::test
