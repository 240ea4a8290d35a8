#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/environment.h"
#include "tests/harness/wayland_session.h"

namespace orvex::test {

// Why the screencast tests skip on KWin 6 here.
inline constexpr const char* kNoCaptureOnKwin6 =
    "KWin 6 refuses every screencast without a GPU (it needs OpenGL compositing)";

struct KdeSessionOptions {
  // The grants for the build tree's programs, installed into the session's
  // own data directory (and KDE's service cache rebuilt) before KWin starts.
  bool grant = true;
  // KWin offers every protocol to every client: only for a test that needs
  // it (never instead of the grant).
  bool noPermissionChecks = false;
};

// One window as a KWin script reads it (KWin's own view, independent of the
// programs under test).
struct KwinScriptWindow {
  int pid = 0;
  std::string caption;
  bool minimized = false;
  bool active = false;
  // KWin 6 keeps geometry in fractions of a logical pixel.
  double x = 0, y = 0, width = 0, height = 0;  // frame geometry
  double clientWidth = 0, clientHeight = 0;    // client geometry
};

// A headless KWin session of the test's own: a private runtime directory,
// HOME and session bus (dbus-run-session), PipeWire, WirePlumber and
// PipeWire's PulseAudio service with a null sink, and a copy of
// kwin_wayland (the packaged one carries a file capability and refuses to
// run as root; the copy keeps its name, which KWin's Qt platform plugin
// needs) on a --virtual 1920x1080 output, all in one process group that the
// destructor ends. Ready once KWin's socket exists and org.kde.KWin answers
// on the bus. About 1 s to start; start one per test file and share it.
class KdeSession final : public WaylandSession {
 public:
  // Throws std::runtime_error (with the session's log) when it does not
  // start.
  explicit KdeSession(const KdeSessionOptions& options = {});
  ~KdeSession() override;
  KdeSession(const KdeSession&) = delete;
  KdeSession& operator=(const KdeSession&) = delete;

  // KWin's major version (5 on Debian 12, 6 on testing).
  int kwinMajorVersion() const { return major_; }
  // A child environment that reaches this session only: its session bus,
  // Wayland display, runtime directory, HOME and data directories; no
  // DISPLAY; GTK and Qt on Wayland.
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const override;
  const std::string& busAddress() const { return busAddress_; }
  const std::string& socketName() const { return socket_; }
  // KWin's socket by its absolute path, for a client in the test process.
  std::string socketPath() const { return dir_.file("runtime/" + socket_); }

  // Grants KWin's privileged interfaces to one more executable (a test that
  // drives the backend in-process grants itself): its .desktop file in the
  // session's data directory, KDE's service cache rebuilt. Throws
  // std::runtime_error when the cache cannot be rebuilt.
  void grant(const std::string& executable) const;

  // KWin's windows as a script run in KWin reads them; absent when KWin
  // does not answer.
  std::optional<std::vector<KwinScriptWindow>> scriptedWindows() const;
  bool showsWindowOf(pid_t pid) const override;

  // KWin's process in this session (never another's on the machine).
  pid_t kwinPid() const;
  // Kills KWin outright (SIGKILL), as a crash would, and returns once it is
  // dead.
  void killKwin();

  // The session's log so far (KWin's, the grant's, the services'), for
  // failure messages.
  std::string log() const;

 private:
  void waitUntilReady();
  bool kwinOnBus() const;

  TempDir dir_;
  int major_ = 0;
  std::string socket_;
  std::string busAddress_;
  std::unique_ptr<ChildProcess> process_;
  void* bus_ = nullptr;  // GDBusConnection of the harness
  mutable int scripts_ = 0;
};

}  // namespace orvex::test
