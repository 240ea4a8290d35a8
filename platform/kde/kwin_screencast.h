#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/geometry.h"
#include "platform/kde/kwin_connection.h"
#include "platform/pipewire/stream_end.h"

struct zkde_screencast_unstable_v1;
struct zkde_screencast_stream_unstable_v1;
struct wl_output;

namespace orvex::kde {

// What one KWin screencast shows: a window by KWin's UUID (stream_window),
// an output (stream_output) or a rectangle of the global logical space
// (stream_region). The cursor is always left out.
struct ScreencastTarget {
  enum class Kind { window, output, region };
  Kind kind = Kind::window;
  std::string windowUuid;  // Kind::window
  // Kind::output: the output by its name, else by its place among KWin's
  // outputs.
  std::string outputName;
  size_t outputIndex = 0;
  Rect region;  // Kind::region; whole logical pixels
};

// One screencast stream of KWin's (zkde_screencast_unstable_v1, a
// privileged protocol) on a Wayland connection of its own, so its events
// are read on a thread of its own whatever the listing's connection does.
// The stream lives until stop(); KWin closing it, failing it, or the
// connection dying (KWin gone) is told once to the handler, on that thread.
class KwinScreencast {
 public:
  using EndHandler =
      std::function<void(pipewire::EndRank rank, int code, const std::string& cause)>;

  // Connects and binds the screencast protocol. Throws PlatformError
  // (kNotGranted with the grant's command when KWin does not offer it).
  KwinScreencast(ScreencastTarget target, EndHandler onEnd);
  ~KwinScreencast();
  KwinScreencast(const KwinScreencast&) = delete;
  KwinScreencast& operator=(const KwinScreencast&) = delete;

  // Asks for the stream and waits for its PipeWire node, then watches the
  // stream. Throws PlatformError with KWin's own words when it refuses.
  uint32_t start();
  // Closes the stream; nothing is told any more. Idempotent.
  void stop();

  // Internal: the stream's events, on the thread that dispatches them.
  void created(uint32_t node);
  void failed(const std::string& error);
  void closed();

 private:
  void watch();
  wl_output* findOutput();
  void tell(pipewire::EndRank rank, int code, const std::string& cause);

  ScreencastTarget target_;
  EndHandler onEnd_;
  std::unique_ptr<KwinConnection> connection_;
  zkde_screencast_unstable_v1* screencast_ = nullptr;
  zkde_screencast_stream_unstable_v1* stream_ = nullptr;
  wl_output* output_ = nullptr;

  // Set while the stream is asked for, by the events (one thread at a
  // time: the caller's in start(), the watch's after).
  std::optional<uint32_t> node_;
  std::optional<std::string> refusal_;
  bool closed_ = false;

  int stopFd_ = -1;  // an eventfd that ends the watch
  std::thread watch_;
  std::mutex mutex_;
  bool told_ = false;  // guarded by mutex_: an end was told, or our stop began
};

}  // namespace orvex::kde
