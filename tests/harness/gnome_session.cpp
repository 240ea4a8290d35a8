#include "tests/harness/gnome_session.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/harness/programs.h"

namespace orvex::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr auto kOverviewTimeout = std::chrono::seconds(20);
constexpr unsigned kEscape = 0xff1b;
constexpr unsigned kShiftL = 0xffe1;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Everything below runs inside dbus-run-session, whose private session bus
// the shell, PipeWire and the children share. The shell needs some system
// bus; a second session-type daemon stands in for it. PipeWire serves the
// screen casts and, through its PulseAudio service, the recorder's sound.
const char* kSessionScript = R"(
set -u
dbus-daemon --session --nofork --address="unix:path=$ORVEX_DIR/sysbus" >"$ORVEX_DIR/sysbus.log" 2>&1 &
for i in $(seq 100); do [ -S "$ORVEX_DIR/sysbus" ] && break; sleep 0.05; done
. "$ORVEX_SOUND_SERVICES"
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

GVariant* call(void* bus, const char* destination, const char* path, const char* interface,
               const char* method, GVariant* parameters, const char* replyType) {
  if (bus == nullptr) return nullptr;
  return g_dbus_connection_call_sync(static_cast<GDBusConnection*>(bus), destination, path,
                                     interface, method, parameters,
                                     replyType != nullptr ? G_VARIANT_TYPE(replyType) : nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

}  // namespace

GnomeSession::GnomeSession(const GnomeSessionOptions& options) {
  const std::string runtime = dir_.file("runtime");
  const std::string home = dir_.file("home");
  ::mkdir(runtime.c_str(), 0700);
  ::mkdir(home.c_str(), 0700);

  ChildOptions child;
  child.argv = {"dbus-run-session", "--", "bash", "-c", kSessionScript};
  // The bus daemon and the services it starts (dconf, the accessibility
  // bus) inherit this environment: settings land in the private HOME.
  child.env = childEnvironment(
      "", {"HOME=" + home, "XDG_RUNTIME_DIR=" + runtime, "XDG_SESSION_TYPE=wayland",
           "XDG_CONFIG_HOME=" + home + "/.config", "XDG_DATA_HOME=" + home + "/.local/share",
           "XDG_CACHE_HOME=" + home + "/.cache", "LIBGL_ALWAYS_SOFTWARE=1", "NO_AT_BRIDGE=1",
           "GTK_A11Y=none", "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir_.file("sysbus"),
           "ORVEX_DIR=" + dir_.path(), "ORVEX_MONITORS=" + joined(options.monitors),
           "ORVEX_EXTENSION=" + std::string(options.installExtension ? "1" : "0"),
           "ORVEX_INSTALLER=" + std::string(kGnomeExtensionInstaller),
           "ORVEX_SOUND_SERVICES=" + std::string(kSoundServicesScript),
           "ORVEX_OWNER=" + std::to_string(::getpid())});
  child.stdoutFile = dir_.file("session.log");
  child.stderrFile = dir_.file("session.log");
  process_ = std::make_unique<ChildProcess>(child);

  try {
    waitUntilReady(options.installExtension);
    attachKeyboardAndPointer();
    if (options.installExtension) leaveOverview();
  } catch (...) {
    if (bus_ != nullptr) g_object_unref(static_cast<GDBusConnection*>(bus_));
    bus_ = nullptr;
    process_->stop();
    throw;
  }
}

GnomeSession::~GnomeSession() {
  if (bus_ != nullptr) {
    g_dbus_connection_close_sync(static_cast<GDBusConnection*>(bus_), nullptr, nullptr);
    g_object_unref(static_cast<GDBusConnection*>(bus_));
  }
  process_->stop();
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
  return readFile(dir_.file("session.log")) + readFile(dir_.file("shell.log")) +
         readFile(dir_.file("install.log")) + readFile(dir_.file("wireplumber.log")) +
         readFile(dir_.file("pipewire.log")) + readFile(dir_.file("pipewire-pulse.log"));
}

std::vector<pid_t> GnomeSession::processesNamed(const std::string& name) const {
  return processesInGroup(process_->pid(), name);
}

void GnomeSession::waitUntilReady(bool withExtension) {
  const auto deadline = Clock::now() + kStartTimeout;
  while (busAddress_.empty()) {
    busAddress_ = readFile(dir_.file("bus"));
    if (!busAddress_.empty()) break;
    if (!process_->running() || Clock::now() > deadline) {
      throw std::runtime_error("the GNOME session did not start:\n" + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  GError* error = nullptr;
  bus_ = g_dbus_connection_new_for_address_sync(
      busAddress_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus_ == nullptr) {
    const std::string why = error != nullptr ? error->message : "unknown";
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error("cannot reach the GNOME session's bus: " + why);
  }
  g_dbus_connection_set_exit_on_close(static_cast<GDBusConnection*>(bus_), FALSE);

  for (;;) {
    bool ready = false;
    if (withExtension) {
      ready = overviewVisible().has_value();
    } else if (GVariant* owned = call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "NameHasOwner",
                                      g_variant_new("(s)", "org.gnome.Mutter.ScreenCast"), "(b)")) {
      gboolean has = FALSE;
      g_variant_get(owned, "(b)", &has);
      g_variant_unref(owned);
      ready = has != FALSE;
    }
    if (ready) return;
    if (!process_->running() || Clock::now() > deadline) {
      throw std::runtime_error("GNOME Shell did not become ready:\n" + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::optional<bool> GnomeSession::overviewVisible() const {
  GVariant* reply = call(bus_, "org.orvex.Shell", "/org/orvex/Shell", "org.orvex.Shell",
                         "GetOverviewVisible", nullptr, "(b)");
  if (reply == nullptr) return std::nullopt;
  gboolean visible = FALSE;
  g_variant_get(reply, "(b)", &visible);
  g_variant_unref(reply);
  return visible != FALSE;
}

std::optional<GnomeSession::Pointer> GnomeSession::pointer() const {
  GVariant* reply = call(bus_, "org.orvex.Shell", "/org/orvex/Shell", "org.orvex.Shell",
                         "GetPointer", nullptr, "(iiu)");
  if (reply == nullptr) return std::nullopt;
  gint32 x = 0, y = 0;
  guint32 mask = 0;
  g_variant_get(reply, "(iiu)", &x, &y, &mask);
  g_variant_unref(reply);
  return Pointer{static_cast<int>(x), static_cast<int>(y), static_cast<unsigned>(mask)};
}

std::optional<GnomeSession::InputTake> GnomeSession::takeInputEvents() const {
  GVariant* reply = call(bus_, "org.orvex.Shell", "/org/orvex/Shell", "org.orvex.Shell",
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
  GVariant* reply = call(bus_, "org.orvex.Shell", "/org/orvex/Shell", "org.orvex.Shell",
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
    GVariant* session =
        call(bus_, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
             "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, "(o)");
    if (session == nullptr) throw std::runtime_error("no remote-desktop session");
    const gchar* path = nullptr;
    g_variant_get(session, "(&o)", &path);
    remoteSession_ = path;
    g_variant_unref(session);
    GVariant* started = call(bus_, "org.gnome.Mutter.RemoteDesktop", remoteSession_.c_str(),
                             "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr, nullptr);
    if (started == nullptr) throw std::runtime_error("the remote-desktop session does not start");
    g_variant_unref(started);
    // The first key of a new session is dropped: a harmless one goes first.
    pressKey(kShiftL);
  }
  GVariant* reply = call(bus_, "org.gnome.Mutter.RemoteDesktop", remoteSession_.c_str(),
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

void GnomeSession::leaveOverview() {
  const auto deadline = Clock::now() + kOverviewTimeout;
  while (overviewVisible().value_or(true)) {
    if (Clock::now() > deadline) throw std::runtime_error("the Overview stays shown:\n" + log());
    pressKey(kEscape);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

GtkFixture::GtkFixture(const GnomeSession& session, const std::vector<std::string>& args)
    : GtkFixture(session, kGtkFixtureProgram, args) {}

GtkFixture::GtkFixture(const GnomeSession& session, const std::string& program,
                       const std::vector<std::string>& args) {
  ChildOptions child;
  child.argv = {program};
  child.argv.insert(child.argv.end(), args.begin(), args.end());
  child.env = session.environment();
  child.pipeStdin = true;
  child.pipeStdout = true;
  process_ = std::make_unique<ChildProcess>(child);
  if (!waitForLine("ready", Millis(30000))) {
    throw std::runtime_error("orvex-gtk-fixture did not draw its window");
  }
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!session.showsWindowOf(process_->pid())) {
    if (Clock::now() > deadline) throw std::runtime_error("GNOME Shell does not show the fixture");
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
