#include "tests/harness/kde_session.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/harness/private_bus.h"
#include "tests/harness/programs.h"

namespace orvex::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr auto kScriptTimeout = std::chrono::seconds(10);

// Everything below runs inside dbus-run-session, whose private session bus
// KWin, PipeWire and the children share. The grants are installed, and the
// service cache rebuilt, before KWin starts.
const char* kSessionScript = R"(
set -u
. "$ORVEX_SOUND_SERVICES"
if [ "$ORVEX_GRANT" = 1 ]; then
  bash "$ORVEX_GRANT_INSTALLER" --programs "$ORVEX_BUILD_TREE" >"$ORVEX_DIR/grant.log" 2>&1 || exit 3
fi
printf '%s' "$DBUS_SESSION_BUS_ADDRESS" >"$ORVEX_DIR/bus.tmp" && mv "$ORVEX_DIR/bus.tmp" "$ORVEX_DIR/bus"
"$ORVEX_DIR/bin/kwin_wayland" --virtual --width 1920 --height 1080 --socket "$ORVEX_SOCKET" \
  --no-lockscreen --no-global-shortcuts >"$ORVEX_DIR/kwin.log" 2>&1 &
# Should the test process die without stopping the session (a crash, a
# timeout's SIGKILL), the whole process group goes with it.
while kill -0 "$ORVEX_OWNER" 2>/dev/null; do sleep 1; done
kill -KILL 0
)";

// Lists KWin's windows into KWin's log, one line after the token. KWin 5
// has clientList(), KWin 6 windowList().
const char* kListingScript = R"(
const all = typeof workspace.windowList === "function" ? workspace.windowList()
                                                       : workspace.clientList();
const out = [];
for (let i = 0; i < all.length; ++i) {
  const w = all[i];
  if (!w.normalWindow && !w.dialog) continue;
  const f = w.frameGeometry;
  const c = w.clientGeometry || f;
  out.push({pid: w.pid, caption: w.caption, minimized: w.minimized, active: w.active, x: f.x, y: f.y,
            width: f.width, height: f.height, clientWidth: c.width, clientHeight: c.height});
}
print("@TOKEN@ " + JSON.stringify(out));
)";

const char* kApplicationsMenu = R"(<!DOCTYPE Menu PUBLIC "-//freedesktop//DTD Menu 1.0//EN"
 "http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd">
<Menu>
  <Name>Applications</Name>
  <DefaultAppDirs/>
  <DefaultDirectoryDirs/>
  <Include><All/></Include>
</Menu>
)";

std::string kwinBinary() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    const std::string path = std::string(dir) + "/kwin_wayland";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  throw std::runtime_error("kwin_wayland is not installed");
}

int majorVersionOf(const std::string& binary) {
  const CommandResult r =
      runCommand({binary, "--version"}, childEnvironment(""), {}, Millis(30000));
  // "kwin 5.27.5"
  const size_t space = r.out.find(' ');
  if (space == std::string::npos) return 0;
  return std::atoi(r.out.c_str() + space + 1);
}

}  // namespace

KdeSession::KdeSession(const KdeSessionOptions& options) {
  const std::string runtime = dir_.file("runtime");
  const std::string home = dir_.file("home");
  ::mkdir(runtime.c_str(), 0700);
  ::mkdir(home.c_str(), 0700);
  // The copy has no file capability, so it runs as root; it keeps the name.
  std::filesystem::create_directories(dir_.file("bin"));
  std::filesystem::copy_file(kwinBinary(), dir_.file("bin/kwin_wayland"));
  major_ = majorVersionOf(dir_.file("bin/kwin_wayland"));
  socket_ = "orvex-kwin-" + std::to_string(::getpid());
  // KDE's service cache indexes applications only through a menu, which a
  // bare system (no desktop installed) lacks: a menu that takes them all.
  std::filesystem::create_directories(home + "/.config/menus");
  for (const char* menu : {"applications.menu", "kf5-applications.menu"}) {
    std::ofstream(home + "/.config/menus/" + menu) << kApplicationsMenu;
  }

  std::vector<std::string> extra = {"ORVEX_DIR=" + dir_.path(), "ORVEX_SOCKET=" + socket_,
                                    "ORVEX_GRANT=" + std::string(options.grant ? "1" : "0"),
                                    "ORVEX_GRANT_INSTALLER=" + std::string(kKdeGrantInstaller),
                                    "ORVEX_BUILD_TREE=" + std::string(kBuildTree),
                                    "ORVEX_SOUND_SERVICES=" + std::string(kSoundServicesScript),
                                    "ORVEX_OWNER=" + std::to_string(::getpid()),
                                    // What the listing script prints reaches KWin's log.
                                    "QT_LOGGING_RULES=kwin_scripting.debug=true"};
  if (options.noPermissionChecks) extra.push_back("KWIN_WAYLAND_NO_PERMISSION_CHECKS=1");
  std::vector<std::string> env = environment(extra);
  std::erase_if(env, [](const std::string& e) {
    return e.rfind("WAYLAND_DISPLAY=", 0) == 0 || e.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 ||
           e.rfind("QT_QPA_PLATFORM=", 0) == 0;
  });
  process_ = startSessionScript(kSessionScript, env, dir_.file("session.log"));
  try {
    waitUntilReady();
  } catch (...) {
    stopSession(bus_, *process_);
    throw;
  }
}

KdeSession::~KdeSession() { stopSession(bus_, *process_); }

std::vector<std::string> KdeSession::environment(const std::vector<std::string>& extra) const {
  const std::string home = dir_.file("home");
  std::vector<std::string> env = {"HOME=" + home,
                                  "XDG_RUNTIME_DIR=" + dir_.file("runtime"),
                                  "XDG_SESSION_TYPE=wayland",
                                  "XDG_CONFIG_HOME=" + home + "/.config",
                                  "XDG_DATA_HOME=" + home + "/.local/share",
                                  "XDG_CACHE_HOME=" + home + "/.cache",
                                  "GDK_BACKEND=wayland",
                                  "QT_QPA_PLATFORM=wayland",
                                  "LIBGL_ALWAYS_SOFTWARE=1",
                                  "NO_AT_BRIDGE=1",
                                  "GTK_A11Y=none"};
  // KDE Frameworks 5 names its service cache after the menu prefix.
  if (major_ == 5) env.push_back("XDG_MENU_PREFIX=kf5-");
  if (!busAddress_.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
  env.insert(env.end(), extra.begin(), extra.end());
  std::string display = "WAYLAND_DISPLAY=" + socket_;
  for (const std::string& e : extra) {
    if (e.rfind("WAYLAND_DISPLAY=", 0) == 0) display = e;
  }
  std::vector<std::string> all = childEnvironment("", env);
  // childEnvironment leaves WAYLAND_DISPLAY out; this session's (or the one
  // asked for) goes back in.
  std::erase_if(all, [](const std::string& e) { return e.rfind("WAYLAND_DISPLAY=", 0) == 0; });
  all.push_back(display);
  return all;
}

std::string KdeSession::log() const {
  return readTextFile(dir_.file("session.log")) + readTextFile(dir_.file("grant.log")) +
         readTextFile(dir_.file("kwin.log")) + readTextFile(dir_.file("pipewire.log")) +
         readTextFile(dir_.file("wireplumber.log"));
}

bool KdeSession::kwinOnBus() const { return busNameHasOwner(bus_, "org.kde.KWin"); }

void KdeSession::waitUntilReady() {
  const auto deadline = Clock::now() + kStartTimeout;
  busAddress_ = waitForBusAddress(dir_.file("bus"), *process_, deadline);
  if (busAddress_.empty()) throw std::runtime_error("the KDE session did not start:\n" + log());
  bus_ = connectToBus(busAddress_, "the KDE session");
  const std::string socket = dir_.file("runtime/" + socket_);
  for (;;) {
    if (access(socket.c_str(), F_OK) == 0 && kwinOnBus()) return;
    if (!process_->running() || Clock::now() > deadline) {
      throw std::runtime_error("KWin did not become ready:\n" + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::optional<std::vector<KwinScriptWindow>> KdeSession::scriptedWindows() const {
  const std::string name = "orvex-harness-listing-" + std::to_string(++scripts_);
  const std::string token =
      "ORVEX-WINDOWS-" + std::to_string(scripts_) + "-" + std::to_string(::getpid());
  std::string script = kListingScript;
  script.replace(script.find("@TOKEN@"), 7, token);
  const std::string path = dir_.file(name + ".js");
  std::ofstream(path) << script;

  GVariant* loaded =
      busCall(bus_, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
              g_variant_new("(ss)", path.c_str(), name.c_str()), "(i)");
  if (loaded == nullptr) return std::nullopt;
  gint32 id = -1;
  g_variant_get(loaded, "(i)", &id);
  g_variant_unref(loaded);
  const std::string object =
      major_ >= 6 ? "/Scripting/Script" + std::to_string(id) : "/" + std::to_string(id);
  GVariant* ran =
      busCall(bus_, "org.kde.KWin", object.c_str(), "org.kde.kwin.Script", "run", nullptr, nullptr);
  if (ran != nullptr) g_variant_unref(ran);

  std::optional<std::vector<KwinScriptWindow>> windows;
  const auto deadline = Clock::now() + kScriptTimeout;
  while (!windows && Clock::now() < deadline) {
    const std::string text = readTextFile(dir_.file("kwin.log"));
    const size_t at = text.find(token + " ");
    const size_t end = at == std::string::npos ? at : text.find('\n', at);
    if (end == std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    std::string json = text.substr(at + token.size() + 1, end - at - token.size() - 1);
    // Qt's message handler may quote the printed text.
    if (!json.empty() && json.back() == '"') json.pop_back();
    const nlohmann::json list = nlohmann::json::parse(json, nullptr, false);
    if (!list.is_array()) break;
    windows.emplace();
    for (const nlohmann::json& w : list) {
      KwinScriptWindow window;
      window.pid = w.value("pid", 0);
      window.caption = w.value("caption", "");
      window.minimized = w.value("minimized", false);
      window.active = w.value("active", false);
      window.x = w.value("x", 0.0);
      window.y = w.value("y", 0.0);
      window.width = w.value("width", 0.0);
      window.height = w.value("height", 0.0);
      window.clientWidth = w.value("clientWidth", 0.0);
      window.clientHeight = w.value("clientHeight", 0.0);
      windows->push_back(window);
    }
  }
  GVariant* unloaded = busCall(bus_, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                               "unloadScript", g_variant_new("(s)", name.c_str()), "(b)");
  if (unloaded != nullptr) g_variant_unref(unloaded);
  std::filesystem::remove(path);
  return windows;
}

void KdeSession::grant(const std::string& executable) const {
  const std::string applications = dir_.file("home/.local/share/applications");
  std::filesystem::create_directories(applications);
  std::ofstream(applications + "/org.orvex.test-" + std::to_string(::getpid()) + ".desktop")
      << "[Desktop Entry]\nType=Application\nName=test\nExec=" << executable
      << "\nNoDisplay=true\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,"
         "org_kde_plasma_window_management,zkde_screencast_unstable_v1\n";
  const std::vector<std::string> command =
      major_ >= 6 ? std::vector<std::string>{"kbuildsycoca6", "--noincremental"}
                  : std::vector<std::string>{"kbuildsycoca5", "--noincremental"};
  const CommandResult r = runCommand(command, environment(), {}, Millis(120000));
  if (!r.status.success()) {
    throw std::runtime_error("KDE's service cache was not rebuilt: " + r.err);
  }
}

bool KdeSession::showsWindowOf(pid_t pid) const {
  const std::optional<std::vector<KwinScriptWindow>> windows = scriptedWindows();
  if (!windows) return false;
  for (const KwinScriptWindow& w : *windows) {
    if (w.pid == pid && !w.minimized && w.width > 0 && w.height > 0) return true;
  }
  return false;
}

pid_t KdeSession::kwinPid() const {
  const std::vector<pid_t> found = processesInGroup(process_->pid(), "kwin_wayland");
  if (found.size() != 1) {
    throw std::runtime_error("the session has " + std::to_string(found.size()) +
                             " KWin processes, not one");
  }
  return found.front();
}

void KdeSession::killKwin() {
  const pid_t pid = kwinPid();
  ::kill(pid, SIGKILL);
  waitUntilDead(pid);
}

}  // namespace orvex::test
