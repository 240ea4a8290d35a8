#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/geometry.h"
#include "platform/gnome/bus_thread.h"

namespace orvex::gnome {

// What one screen-cast stream shows: a window (RecordWindow), a monitor by
// its connector (RecordMonitor) or a rectangle of the global stage in
// logical pixels (RecordArea).
struct ScreenCastSource {
  enum class Kind { window, monitor, area };
  Kind kind = Kind::window;
  uint64_t windowId = 0;  // Mutter's id; Kind::window
  std::string connector;  // Kind::monitor
  Rect area;              // Kind::area; rounded to whole logical pixels
};

// One session of Mutter's screen-cast service (org.gnome.Mutter.ScreenCast)
// with one stream, on the shared session bus. Its signals are taken
// on a thread of its own. Mutter ends the session by itself when the window
// closes, and when our bus connection goes away.
class ScreenCastSession {
 public:
  // Called once, on the session's thread, when Mutter closes the session.
  using ClosedHandler = std::function<void()>;

  // CreateSession and the source's Record call, with the cursor left out of
  // the picture. Throws PlatformError (domain "GNOME") with the service's
  // description.
  ScreenCastSession(const ScreenCastSource& source, ClosedHandler onClosed);
  // Stops the session if it runs, and ends the thread.
  ~ScreenCastSession();
  ScreenCastSession(const ScreenCastSession&) = delete;
  ScreenCastSession& operator=(const ScreenCastSession&) = delete;

  // Starts the session and waits for the stream's PipeWire node; returns
  // its id. Throws PlatformError.
  uint32_t start();
  // Stop() on the session; errors are of no interest any more. Idempotent.
  void stop();

  // Internal: a signal of the session ("Closed") or of its stream
  // ("PipeWireStreamAdded", with the node), on the session's thread.
  void signalReceived(const std::string& path, const std::string& name,
                      std::optional<uint32_t> node);

 private:
  ClosedHandler onClosed_;
  std::string sessionPath_;
  std::string streamPath_;  // guarded by mutex_
  BusThread thread_;        // takes the session's and the stream's signals

  std::mutex mutex_;
  std::condition_variable nodeArrived_;
  std::optional<uint32_t> node_;  // guarded by mutex_
  bool closed_ = false;           // guarded by mutex_
  bool stopped_ = false;          // guarded by mutex_
};

}  // namespace orvex::gnome
