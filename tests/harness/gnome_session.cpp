#include "tests/harness/gnome_session.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/harness/private_bus.h"
#include "tests/harness/programs.h"

namespace orvex::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr auto kOverviewTimeout = std::chrono::seconds(20);
constexpr unsigned kEscape = 0xff1b;
constexpr unsigned kShiftL = 0xffe1;

// Everything below runs inside dbus-run-session, whose private session bus
// the shell, PipeWire and the children share. The shell needs some system
// bus; a second session-type daemon stands in for it. PipeWire serves the
// screen casts and, through its PulseAudio service, the recorder's sound.
const char* kSessionScript = R"(
set -u
dbus-daemon --session --nofork --address="unix:path=$ORVEX_DIR/sysbus" >"$ORVEX_DIR/sysbus.log" 2>&1 &
for i in $(seq 100); do [ -S "$ORVEX_DIR/sysbus" ] && break; sleep 0.05; done
. "$ORVEX_SOUND_SERVICES"
if [ "$ORVEX_FRACTIONAL" = 1 ]; then
  gsettings set org.gnome.mutter experimental-features "['scale-monitor-framebuffer']"
fi
if [ "$ORVEX_EXTENSION" = 1 ]; then
  bash "$ORVEX_INSTALLER" >"$ORVEX_DIR/install.log" 2>&1 || exit 3
fi
printf '%s' "$DBUS_SESSION_BUS_ADDRESS" >"$ORVEX_DIR/bus.tmp" && mv "$ORVEX_DIR/bus.tmp" "$ORVEX_DIR/bus"
monitors=()
for m in $ORVEX_MONITORS; do monitors+=(--virtual-monitor "$m"); done
gnome-shell --headless "${monitors[@]}" --wayland --no-x11 >"$ORVEX_DIR/shell.log" 2>&1 &
# Should the test process die without stopping the session (a crash, a
# timeout's SIGKILL), the whole process group goes with it.
while kill -0 "$ORVEX_OWNER" 2>/dev/null; do sleep 1; done
kill -KILL 0
)";

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace

GnomeSession::GnomeSession(const GnomeSessionOptions& options) {
  const std::string runtime = dir_.file("runtime");
  const std::string home = dir_.file("home");
  ::mkdir(runtime.c_str(), 0700);
  ::mkdir(home.c_str(), 0700);

  monitors_ = options.monitors;
  // The bus daemon and the services it starts (dconf, the accessibility
  // bus) inherit this environment: settings land in the private HOME.
  process_ = startSessionScript(
      kSessionScript,
      sessionEnvironment({"ORVEX_DIR=" + dir_.path(), "ORVEX_MONITORS=" + joined(options.monitors),
                          "ORVEX_EXTENSION=" + std::string(options.installExtension ? "1" : "0"),
                          "ORVEX_FRACTIONAL=" + std::string(options.fractionalScaling ? "1" : "0"),
                          "ORVEX_INSTALLER=" + std::string(kGnomeExtensionInstaller),
                          "ORVEX_SOUND_SERVICES=" + std::string(kSoundServicesScript),
                          "ORVEX_OWNER=" + std::to_string(::getpid())}),
      dir_.file("session.log"));

  try {
    waitUntilReady(options.installExtension);
    if (options.installExtension) waitForStartup();
    if (options.keepDevices) attachKeyboardAndPointer();
    if (options.installExtension) leaveOverview();
    if (!options.keepDevices) releaseDevices();
  } catch (...) {
    stopSession(bus_, *process_);
    throw;
  }
}

GnomeSession::~GnomeSession() {
  if (restartedShell_) restartedShell_->stop();
  stopSession(bus_, *process_);
}

std::vector<std::string> GnomeSession::environment(const std::vector<std::string>& extra) const {
  std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
                                  "WAYLAND_DISPLAY=wayland-0",
                                  "XDG_RUNTIME_DIR=" + dir_.file("runtime"),
                                  "HOME=" + dir_.file("home"),
                                  "XDG_SESSION_TYPE=wayland",
                                  "GTK_A11Y=none",
                                  "NO_AT_BRIDGE=1",
                                  "LIBGL_ALWAYS_SOFTWARE=1"};
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<std::string> all = childEnvironment("", env);
  // childEnvironment leaves WAYLAND_DISPLAY out; this session's goes back in.
  all.push_back("WAYLAND_DISPLAY=wayland-0");
  return all;
}

std::string GnomeSession::log() const {
  return readTextFile(dir_.file("session.log")) + readTextFile(dir_.file("shell.log")) +
         readTextFile(dir_.file("install.log")) + readTextFile(dir_.file("wireplumber.log")) +
         readTextFile(dir_.file("pipewire.log")) + readTextFile(dir_.file("pipewire-pulse.log"));
}

std::vector<pid_t> GnomeSession::processesNamed(const std::string& name) const {
  return processesInGroup(process_->pid(), name);
}

pid_t GnomeSession::pidOf(Service service) const {
  std::vector<pid_t> found;
  switch (service) {
    case Service::shell:
      found = processesNamed("gnome-shell");
      break;
    case Service::pipeWire:
      found = processesNamed("pipewire");
      break;
    case Service::sessionBus:
      // dbus-run-session's own child; the stand-in system bus is the
      // script's.
      for (const ProcessStat& p : allProcesses()) {
        if (p.group == process_->pid() && p.name == "dbus-daemon" && p.parent == process_->pid()) {
          found.push_back(p.pid);
        }
      }
      break;
  }
  if (found.size() != 1) {
    throw std::runtime_error("the session has " + std::to_string(found.size()) +
                             " processes for the service, not one");
  }
  return found.front();
}

pid_t GnomeSession::kill(Service service) {
  const pid_t pid = pidOf(service);
  ::kill(pid, SIGKILL);
  waitUntilDead(pid);
  return pid;
}

std::vector<std::string> GnomeSession::sessionEnvironment(
    const std::vector<std::string>& extra) const {
  const std::string home = dir_.file("home");
  std::vector<std::string> env = {"HOME=" + home,
                                  "XDG_RUNTIME_DIR=" + dir_.file("runtime"),
                                  "XDG_SESSION_TYPE=wayland",
                                  "XDG_CONFIG_HOME=" + home + "/.config",
                                  "XDG_DATA_HOME=" + home + "/.local/share",
                                  "XDG_CACHE_HOME=" + home + "/.cache",
                                  "LIBGL_ALWAYS_SOFTWARE=1",
                                  "NO_AT_BRIDGE=1",
                                  "GTK_A11Y=none",
                                  "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir_.file("sysbus")};
  env.insert(env.end(), extra.begin(), extra.end());
  return childEnvironment("", env);
}

void GnomeSession::restartShell() {
  // A shell that finds the old one's name still on the bus gives up: the
  // bus frees it a moment after the old process died.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (nameOnBus("org.gnome.Shell") && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ChildOptions child;
  child.argv = {"gnome-shell", "--headless"};
  for (const std::string& m : monitors_) {
    child.argv.push_back("--virtual-monitor");
    child.argv.push_back(m);
  }
  child.argv.push_back("--wayland");
  child.argv.push_back("--no-x11");
  child.env = sessionEnvironment({"DBUS_SESSION_BUS_ADDRESS=" + busAddress_});
  child.stdoutFile = dir_.file("shell.log");
  child.stderrFile = dir_.file("shell.log");
  restartedShell_ = std::make_unique<ChildProcess>(child);
}

bool GnomeSession::disableExtension() {
  // The shell follows its enabled-extensions setting while it runs.
  const CommandResult r =
      runCommand({"gsettings", "set", "org.gnome.shell", "enabled-extensions", "[]"}, environment(),
                 {}, Millis(30000));
  return r.status.success();
}

bool GnomeSession::screenCastOnBus() const { return nameOnBus("org.gnome.Mutter.ScreenCast"); }

bool GnomeSession::nameOnBus(const char* name) const { return busNameHasOwner(bus_, name); }

void GnomeSession::waitUntilReady(bool withExtension) {
  const auto deadline = Clock::now() + kStartTimeout;
  busAddress_ = waitForBusAddress(dir_.file("bus"), *process_, deadline);
  if (busAddress_.empty()) throw std::runtime_error("the GNOME session did not start:\n" + log());
  bus_ = connectToBus(busAddress_, "the GNOME session");

  for (;;) {
    bool ready = false;
    ready = withExtension ? overviewVisible().has_value() : screenCastOnBus();
    if (ready) return;
    if (!process_->running() || Clock::now() > deadline) {
      throw std::runtime_error("GNOME Shell did not become ready:\n" + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::optional<bool> GnomeSession::overviewVisible() const {
  GVariant* reply = busCall(bus_, "org.orvex.Shell", "/org/orvex/Shell", "org.orvex.Shell",
                            "GetOverviewVisible", nullptr, "(b)");
  if (reply == nullptr) return std::nullopt;
  gboolean visible = FALSE;
  g_variant_get(reply, "(b)", &visible);
  g_variant_unref(reply);
  return visible != FALSE;
}

std::optional<GnomeSession::SeatDevices> GnomeSession::seatDevices() const {
  GVariant* reply = busCall(bus_, "org.orvex.Shell", "/org/orvex/Shell", "org.orvex.Shell",
                            "GetInputDevices", nullptr, "(bb)");
  if (reply == nullptr) return std::nullopt;
  gboolean keyboard = FALSE, pointer = FALSE;
  g_variant_get(reply, "(bb)", &keyboard, &pointer);
  g_variant_unref(reply);
  return SeatDevices{keyboard != FALSE, pointer != FALSE};
}

void GnomeSession::scaleMonitors(double scale, bool logicalLayout) {
  std::string why;
  GVariant* state =
      busCall(bus_, "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
              "org.gnome.Mutter.DisplayConfig", "GetCurrentState", nullptr,
              "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})", &why);
  if (state == nullptr) throw std::runtime_error("no display configuration: " + why);
  guint32 serial = 0;
  GVariant* monitors = nullptr;
  g_variant_get(state, "(u@a((ssss)a(siiddada{sv})a{sv})@a(iiduba(ssss)a{sv})@a{sv})", &serial,
                &monitors, nullptr, nullptr);
  GVariantBuilder logical;
  g_variant_builder_init(&logical, G_VARIANT_TYPE("a(iiduba(ssa{sv}))"));
  int x = 0;
  for (gsize i = 0; i < g_variant_n_children(monitors); ++i) {
    GVariant* monitor = g_variant_get_child_value(monitors, i);
    const gchar* connector = nullptr;
    GVariant* modes = nullptr;
    g_variant_get(monitor, "((&ssss)@a(siiddada{sv})@a{sv})", &connector, nullptr, nullptr, nullptr,
                  &modes, nullptr);
    for (gsize m = 0; m < g_variant_n_children(modes); ++m) {
      GVariant* mode = g_variant_get_child_value(modes, m);
      const gchar* id = nullptr;
      gint32 width = 0;
      GVariant* props = nullptr;
      g_variant_get(mode, "(&siiddad@a{sv})", &id, &width, nullptr, nullptr, nullptr, nullptr,
                    &props);
      gboolean current = FALSE;
      g_variant_lookup(props, "is-current", "b", &current);
      if (current != FALSE) {
        GVariantBuilder physical;
        g_variant_builder_init(&physical, G_VARIANT_TYPE("a(ssa{sv})"));
        g_variant_builder_add(&physical, "(ss@a{sv})", connector, id,
                              g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
        g_variant_builder_add(&logical, "(iidub@a(ssa{sv}))", x, 0, scale, 0u,
                              i == 0 ? TRUE : FALSE, g_variant_builder_end(&physical));
        x += logicalLayout ? static_cast<int>(width / scale) : width;
      }
      g_variant_unref(props);
      g_variant_unref(mode);
    }
    g_variant_unref(modes);
    g_variant_unref(monitor);
  }
  g_variant_unref(monitors);
  g_variant_unref(state);
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  // Mutter's layout modes: 1 logical, 2 physical.
  g_variant_builder_add(&properties, "{sv}", "layout-mode",
                        g_variant_new_uint32(logicalLayout ? 1u : 2u));
  GVariant* applied =
      busCall(bus_, "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
              "org.gnome.Mutter.DisplayConfig", "ApplyMonitorsConfig",
              g_variant_new("(uua(iiduba(ssa{sv}))a{sv})", serial, 1u, &logical, &properties),
              nullptr, &why);
  if (applied == nullptr) throw std::runtime_error("Mutter refused the monitor scale: " + why);
  g_variant_unref(applied);
}

std::optional<GnomeSession::Pointer> GnomeSession::pointer() const {
  GVariant* reply = busCall(bus_, "org.orvex.Shell", "/org/orvex/Shell", "org.orvex.Shell",
                            "GetPointer", nullptr, "(iiu)");
  if (reply == nullptr) return std::nullopt;
  gint32 x = 0, y = 0;
  guint32 mask = 0;
  g_variant_get(reply, "(iiu)", &x, &y, &mask);
  g_variant_unref(reply);
  return Pointer{static_cast<int>(x), static_cast<int>(y), static_cast<unsigned>(mask)};
}

std::optional<GnomeSession::InputTake> GnomeSession::takeInputEvents() const {
  GVariant* reply = busCall(bus_, "org.orvex.Shell", "/org/orvex/Shell", "org.orvex.Shell",
                            "TakeInputEvents", nullptr, "(ba(uudduusu))");
  if (reply == nullptr) return std::nullopt;
  InputTake take;
  gboolean watching = FALSE;
  GVariant* events = nullptr;
  g_variant_get(reply, "(b@a(uudduusu))", &watching, &events);
  take.watching = watching != FALSE;
  take.events = g_variant_n_children(events);
  g_variant_unref(events);
  g_variant_unref(reply);
  return take;
}

bool GnomeSession::showsWindowOf(pid_t pid) const {
  GVariant* reply = busCall(bus_, "org.orvex.Shell", "/org/orvex/Shell", "org.orvex.Shell",
                            "GetWindows", nullptr, "(aa{sv})");
  if (reply == nullptr) return false;
  bool shown = false;
  GVariant* list = g_variant_get_child_value(reply, 0);
  for (gsize i = 0; i < g_variant_n_children(list) && !shown; ++i) {
    GVariant* w = g_variant_get_child_value(list, i);
    gint32 wpid = 0, x = 0, y = 0, width = 0, height = 0;
    gboolean hidden = TRUE, minimized = TRUE;
    g_variant_lookup(w, "pid", "i", &wpid);
    g_variant_lookup(w, "hidden", "b", &hidden);
    g_variant_lookup(w, "minimized", "b", &minimized);
    g_variant_lookup(w, "frame", "(iiii)", &x, &y, &width, &height);
    shown = wpid == pid && !hidden && !minimized && width > 0 && height > 0;
    g_variant_unref(w);
  }
  g_variant_unref(list);
  g_variant_unref(reply);
  return shown;
}

void GnomeSession::remoteInput(const char* method, void* parameters) {
  if (remoteSession_.empty()) {
    std::string why;
    GVariant* session =
        busCall(bus_, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, "(o)", &why);
    if (session == nullptr)
      throw std::runtime_error("no remote-desktop session: " + why + "\n" + log());
    const gchar* path = nullptr;
    g_variant_get(session, "(&o)", &path);
    remoteSession_ = path;
    g_variant_unref(session);
    GVariant* started =
        busCall(bus_, "org.gnome.Mutter.RemoteDesktop", remoteSession_.c_str(),
                "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr, nullptr, &why);
    if (started == nullptr) {
      throw std::runtime_error("the remote-desktop session does not start: " + why + "\n" + log());
    }
    g_variant_unref(started);
    // The first key of a new session is dropped: a harmless one goes first.
    pressKey(kShiftL);
  }
  GVariant* reply = busCall(bus_, "org.gnome.Mutter.RemoteDesktop", remoteSession_.c_str(),
                            "org.gnome.Mutter.RemoteDesktop.Session", method,
                            static_cast<GVariant*>(parameters), nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

void GnomeSession::attachKeyboardAndPointer() {
  pressKey(kShiftL);
  movePointerBy(0, 0);
}

void GnomeSession::pressKey(unsigned keysym) {
  for (const bool down : {true, false}) {
    remoteInput("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, down ? TRUE : FALSE));
  }
}

void GnomeSession::movePointerBy(double dx, double dy) {
  remoteInput("NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy));
}

void GnomeSession::pointerButton(unsigned evdevButton, bool pressed) {
  remoteInput("NotifyPointerButton",
              g_variant_new("(ib)", static_cast<gint32>(evdevButton), pressed ? TRUE : FALSE));
}

void GnomeSession::scrollWheel(int steps) {
  remoteInput("NotifyPointerAxisDiscrete", g_variant_new("(ui)", 0u, steps));
}

// Until the shell's startup has completed an invisible pane swallows
// pointer input, and leaving the Overview early can keep it there for good.
void GnomeSession::waitForStartup() {
  const auto deadline = Clock::now() + kStartTimeout;
  while (Clock::now() < deadline) {
    GVariant* reply = busCall(bus_, "org.orvex.Shell", "/org/orvex/Shell", "org.orvex.Shell",
                              "WaitForStartup", g_variant_new("(u)", 4000u), "(b)");
    gboolean complete = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &complete);
      g_variant_unref(reply);
    }
    if (complete != FALSE) return;
    if (reply == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Goes on, as the programs do; what fails later says why.
}

void GnomeSession::releaseDevices() {
  if (!remoteSession_.empty()) {
    GVariant* stopped = busCall(bus_, "org.gnome.Mutter.RemoteDesktop", remoteSession_.c_str(),
                                "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr, nullptr);
    if (stopped != nullptr) g_variant_unref(stopped);
    remoteSession_.clear();
  }
  const auto deadline = Clock::now() + kOverviewTimeout;
  for (;;) {
    const std::optional<SeatDevices> devices = seatDevices();
    if (devices && !devices->keyboard && !devices->pointer) return;
    if (Clock::now() > deadline) {
      throw std::runtime_error("the seat keeps the harness's devices:\n" + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void GnomeSession::leaveOverview() {
  const auto deadline = Clock::now() + kOverviewTimeout;
  while (overviewVisible().value_or(true)) {
    if (Clock::now() > deadline) throw std::runtime_error("the Overview stays shown:\n" + log());
    pressKey(kEscape);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

GtkFixture::GtkFixture(const WaylandSession& session, const std::vector<std::string>& args)
    : GtkFixture(session, kGtkFixtureProgram, args) {}

GtkFixture::GtkFixture(const WaylandSession& session, const std::string& program,
                       const std::vector<std::string>& args) {
  ChildOptions child;
  child.argv = {program};
  child.argv.insert(child.argv.end(), args.begin(), args.end());
  child.env = session.environment();
  child.pipeStdin = true;
  child.pipeStdout = true;
  process_ = std::make_unique<ChildProcess>(child);
  // A window's first start in a fresh HOME (font caches) on a loaded
  // machine may take long.
  if (!waitForLine("ready", Millis(90000))) {
    throw std::runtime_error("orvex-gtk-fixture did not draw its window");
  }
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!session.showsWindowOf(process_->pid())) {
    if (Clock::now() > deadline) throw std::runtime_error("the desktop does not show the fixture");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void GtkFixture::command(const std::string& line) { process_->writeStdin(line + "\n"); }

std::optional<std::string> GtkFixture::waitForLine(const std::string& prefix, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    const std::optional<std::string> line = process_->out().readLine(left);
    if (!line) return std::nullopt;
    if (line->rfind("size ", 0) == 0) {
      std::istringstream in(line->substr(5));
      in >> size_.first >> size_.second;
    }
    if (line->rfind(prefix, 0) == 0) return line;
  }
}

}  // namespace orvex::test
