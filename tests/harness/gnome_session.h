#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/environment.h"
#include "tests/harness/wayland_session.h"

namespace orvex::test {

struct GnomeSessionOptions {
  bool installExtension = true;  // the project's extension, enabled before the shell starts
  std::vector<std::string> monitors = {"1920x1080"};  // virtual monitors, left to right
  // A keyboard and a pointer of the harness's own stay on the seat for the
  // session's life, as a desktop's own devices would; without, the seat has
  // no device once the session is ready, as on a headless automation host.
  bool keepDevices = true;
  // Mutter's fractional scaling (the scale-monitor-framebuffer feature, on
  // by default in several distributions' GNOME sessions): the stage may then
  // be laid out in logical units (see GnomeSession::scaleMonitors).
  bool fractionalScaling = false;
};

// A headless GNOME Shell session of the test's own: a private session bus
// (dbus-run-session), a stand-in system bus, a fresh runtime directory and
// HOME, PipeWire and WirePlumber, and gnome-shell --headless on a virtual
// monitor, all in one process group that the destructor ends (whatever the
// shell's own exit status: it may crash on SIGTERM). Ready once the
// extension answers, the shell's startup has completed (bounded: on
// time-out it goes on) and the Overview is left (Escape through a
// remote-desktop session of the harness's own); without the extension,
// once Mutter's screen cast is on the bus. About 2 s to start; start one per
// test file and share it.
class GnomeSession final : public WaylandSession {
 public:
  // Throws std::runtime_error (with the shell's log) when it does not start.
  explicit GnomeSession(const GnomeSessionOptions& options = {});
  ~GnomeSession();
  GnomeSession(const GnomeSession&) = delete;
  GnomeSession& operator=(const GnomeSession&) = delete;

  // A child environment that reaches this session only: its session bus,
  // Wayland display, runtime directory and HOME; no DISPLAY.
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const override;
  const std::string& busAddress() const { return busAddress_; }

  // Whether the extension says the Overview is shown; absent when it does
  // not answer.
  std::optional<bool> overviewVisible() const;
  // Whether the seat has a keyboard and a pointer device, as the extension
  // says; absent when it does not answer.
  struct SeatDevices {
    bool keyboard = false;
    bool pointer = false;
  };
  std::optional<SeatDevices> seatDevices() const;
  // Gives every monitor the scale, left to right, through Mutter's display
  // configuration, with the stage in logical units (each monitor spans its
  // pixels over the scale) or in pixels. Throws std::runtime_error with
  // Mutter's answer when it refuses.
  void scaleMonitors(double scale, bool logicalLayout);
  // The pointer's position and its modifier-and-button mask (Clutter's:
  // Shift 1, Control 4, buttons 1…3 from 0x100 on) as the extension reads
  // them; absent when it does not answer.
  struct Pointer {
    int x = 0;
    int y = 0;
    unsigned mask = 0;
  };
  std::optional<Pointer> pointer() const;
  // What the extension's input watch hands the harness's own connection,
  // which never asked to watch: whether it watches, and how many events it
  // got. Absent when the extension does not answer.
  struct InputTake {
    bool watching = false;
    size_t events = 0;
  };
  std::optional<InputTake> takeInputEvents() const;
  // Presses and releases a key (an X keysym) through the harness's own
  // remote-desktop session.
  void pressKey(unsigned keysym);
  // Pointer input through the same session: a relative motion (the pointer
  // stops at the screen's edges), a button (an evdev code: 0x110 left)
  // going down or up, wheel clicks on the vertical axis (positive: down).
  void movePointerBy(double dx, double dy);
  void pointerButton(unsigned evdevButton, bool pressed);
  void scrollWheel(int steps);
  // Whether the shell shows a window of the process (listed, not hidden or
  // minimized, with a frame).
  bool showsWindowOf(pid_t pid) const override;
  // The session's processes of that name (their comm), for tests that
  // take one of its services away.
  std::vector<pid_t> processesNamed(const std::string& name) const;
  // The services a test may take away from the session: the shell, the
  // PipeWire daemon, the session bus's daemon (not the stand-in system
  // bus's).
  enum class Service { shell, pipeWire, sessionBus };
  // The process of this session (never another's on the machine) that runs
  // it. Throws std::runtime_error unless there is exactly one.
  pid_t pidOf(Service service) const;
  // Kills that process outright (SIGKILL), as a crash would, and returns
  // its PID once it is dead.
  pid_t kill(Service service);
  // Starts a new shell in the session, as GNOME Shell restarts itself after
  // a crash: the same monitors, on the same buses and runtime directory.
  // Stopped by the destructor.
  void restartShell();
  // Whether Mutter's screen cast is on the session bus (owned by a shell).
  bool screenCastOnBus() const;
  // Disables the project's extension in the running shell (its setting
  // emptied, as the Extensions app does); whether the setting was written.
  bool disableExtension();
  // The shell's log so far, for failure messages.
  std::string log() const;

 private:
  void waitUntilReady(bool withExtension);
  void waitForStartup();
  void leaveOverview();
  // A headless shell has no input device of its own: the seat gains a
  // keyboard and a pointer when a remote-desktop session first uses them
  // and loses them when it ends, and a window binds the new ones only after
  // Mutter tells it, missing what comes first. The harness's own session
  // keeps both for the session's life, as a desktop's own devices would.
  void attachKeyboardAndPointer();
  bool nameOnBus(const char* name) const;
  // Ends the harness's remote-desktop session and waits until its devices
  // are gone from the seat.
  void releaseDevices();
  // A call on the remote-desktop session, made first if need be.
  void remoteInput(const char* method, void* parameters);

  // What the session's services run with (the bus daemon, the services it
  // starts, the shell): the private HOME, runtime directory and system bus.
  std::vector<std::string> sessionEnvironment(const std::vector<std::string>& extra) const;

  TempDir dir_;
  std::vector<std::string> monitors_;
  std::string busAddress_;
  std::unique_ptr<ChildProcess> process_;
  std::unique_ptr<ChildProcess> restartedShell_;  // stopped before the session
  void* bus_ = nullptr;                           // GDBusConnection of the harness
  std::string remoteSession_;
};

// The colours the GTK fixture's --animate goes through, in order.
inline constexpr uint32_t kFixturePalette[] = {0xe6194b, 0x3cb44b, 0xffe119, 0x4363d8, 0xf58231,
                                               0x911eb4, 0x46f0f0, 0xf032e6, 0xbcf60c, 0x008080};

// A running orvex-gtk-fixture (see tests/fixture/gtk/main.cpp) in a Wayland
// session (GNOME's or KDE's), waited for until it has drawn its first frame
// and the desktop shows its window. Stopped by the destructor.
class GtkFixture {
 public:
  GtkFixture(const WaylandSession& session, const std::vector<std::string>& args);
  // Another GTK program that says "ready" the same way (the terminal fixture).
  GtkFixture(const WaylandSession& session, const std::string& program,
             const std::vector<std::string>& args);
  ~GtkFixture() = default;
  GtkFixture(const GtkFixture&) = delete;
  GtkFixture& operator=(const GtkFixture&) = delete;

  pid_t pid() const { return process_->pid(); }
  // The last size the fixture reported for its window.
  std::pair<int, int> size() const { return size_; }
  // Sends one command line ("color ff0000", "minimize", "close", ...).
  void command(const std::string& line);
  // Reads the fixture's output until a line starting with prefix arrives;
  // the whole line, or nothing after the timeout.
  std::optional<std::string> waitForLine(const std::string& prefix, Millis timeout);
  ChildProcess& process() { return *process_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::pair<int, int> size_{0, 0};
};

}  // namespace orvex::test
