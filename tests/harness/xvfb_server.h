#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/environment.h"

// Xlib stays out of this header: its macros (None, Bool, Status) collide
// with GoogleTest's names in the tests that include it.
struct _XDisplay;

namespace orvex::test {

struct XvfbOptions {
  std::string screen = "1280x800x24";
  std::vector<std::string> extensions = {"Composite", "DAMAGE", "XTEST", "RANDR"};  // +extension
  std::vector<std::string> disabledExtensions;  // -extension, e.g. "XTEST"
  // Also accept TCP connections from anyone (-listen tcp -ac): clients
  // connected this way have no process id the server could know.
  bool listenTcp = false;
  std::vector<std::string> extraArgs;
};

// An Xvfb of the test's own on a display number it picks itself
// (-displayfd), so parallel tests never race for one. Ready once a client
// can connect; stopped with everything it started by the destructor.
class XvfbServer {
 public:
  // Throws std::runtime_error (with Xvfb's own messages) when it does not start.
  explicit XvfbServer(const XvfbOptions& options = {});
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  int displayNumber() const { return number_; }
  std::string displayName() const { return ":" + std::to_string(number_); }
  // Over TCP (only with listenTcp).
  std::string tcpDisplayName() const { return "127.0.0.1:" + std::to_string(number_); }
  // A child environment with DISPLAY set to this server.
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
    return childEnvironment(displayName(), extra);
  }
  // The test's own connection, for waiting on and inspecting server state.
  // Protocol errors on it are ignored, never fatal.
  _XDisplay* display() const { return display_; }
  // The atom named so, 0 when the server has no such atom.
  unsigned long existingAtom(const std::string& name) const;
  pid_t pid() const { return process_->pid(); }

 private:
  TempDir dir_;  // Xvfb's log
  std::unique_ptr<ChildProcess> process_;
  int number_ = -1;
  _XDisplay* display_ = nullptr;
};

// openbox as the window manager of a server; ready once it has claimed the
// screen (_NET_SUPPORTING_WM_CHECK names a live window).
class OpenboxSession {
 public:
  explicit OpenboxSession(const XvfbServer& server);
  ~OpenboxSession() = default;
  OpenboxSession(const OpenboxSession&) = delete;
  OpenboxSession& operator=(const OpenboxSession&) = delete;

  pid_t pid() const { return process_->pid(); }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
};

// xcompmgr as the compositing manager of a server; ready once it owns the
// screen's compositing manager selection (_NET_WM_CM_S<screen>).
class CompositorSession {
 public:
  explicit CompositorSession(const XvfbServer& server);
  ~CompositorSession() = default;
  CompositorSession(const CompositorSession&) = delete;
  CompositorSession& operator=(const CompositorSession&) = delete;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
};

// Whether an EWMH window manager is running on the display right now.
bool windowManagerRunning(_XDisplay* display);

}  // namespace orvex::test
