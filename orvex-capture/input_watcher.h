#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/geometry.h"
#include "common/json_writer.h"
#include "orvex-capture/capture_options.h"
#include "orvex-capture/event_log.h"
#include "orvex-capture/server_clock.h"
#include "platform/host_clock.h"
#include "platform/input_listening.h"

namespace orvex::capture {

// The watcher polls this often while the movie runs.
inline constexpr std::chrono::milliseconds kInputSampleInterval{16};
// Cadences, in running samples: the window's bounds are read every 30th
// (about every half second), the cursor shape every 6th when the pointer
// moved (or while no shape was written yet).
inline constexpr int64_t kBoundsCadence = 30;
inline constexpr int64_t kShapeCadence = 6;
// The server's clock is read again this often while listening, so that
// event times stay true to within about a millisecond whatever the drift.
inline constexpr std::chrono::seconds kServerClockRefresh{1};

// What one recording watches: the captured rectangle (the reference of
// "nx"/"ny"), and for a window recording the window and the --crop insets
// its bounds get.
struct InputWatcherParams {
  Rect rect;
  std::optional<uint32_t> windowID;
  std::optional<CropInsets> crop;
};

// What start() listens to: clicks (with --events, the log is written) and
// keys (--keys: key presses and wheel turns).
struct ListenFor {
  bool clicks = false;
  bool keys = false;
};

// The services the watcher uses. The program passes the recorder, the event
// log, the host clock, the X11 listening backends and the main run loop;
// tests pass fakes.
struct InputWatcherServices {
  // Movie seconds of a host-clock time; absent before the first frame and
  // while paused (Recorder::videoSeconds).
  std::function<std::optional<double>(double atHost)> videoSeconds;
  // Movie seconds of a moment already past, by the timeline as it stood
  // then; absent before the first frame and inside a pause
  // (Recorder::videoSecondsThen).
  std::function<std::optional<double>(double atHost)> videoSecondsThen;
  EventLog* log = nullptr;
  const HostClock* clock = nullptr;
  PointerState* pointer = nullptr;
  EventTap* tap = nullptr;  // null when key and scroll listening is not available
  // The window's current frame in global points; absent when it is gone.
  std::function<std::optional<Rect>(uint32_t windowID)> windowBounds;
  // The "warning" text when --keys cannot be served; empty: the default
  // one, which names the permission to give.
  std::string keysNotLogged;
  // The "warning" when clicks are asked for and no program may observe the
  // buttons here; then none are sampled either. Empty: they are logged.
  std::string buttonsNotLogged;
  // Runs a task once on the main run loop after the delay.
  std::function<void(std::chrono::nanoseconds delay, std::function<void()> task)> runAfter;
};

// Fills the event log: samples pointer, cursor shape and the window's
// bounds every 16 ms; records every press and release of the buttons, and
// with --keys key presses and wheel turns, from the event tap. Every record
// carries its movie time, so nothing is written before the first frame or
// while paused.
//
// Event records are stamped with the moment the server saw the event, its
// clock mapped to the host clock (ServerClockMapping, refreshed every
// second), and placed on the movie's timeline as it stood at that moment:
// an event made before a pause but handled after it keeps its time, one
// made during a pause is dropped. Event records are in the order the events
// happened and sampled records in sampling order; an event seen a moment
// after a sample may carry an earlier time than the sample's records. When
// the tap cannot start, the buttons are sampled with the pointer instead.
//
// Threads: everything runs on the main run loop except cancelTimer(), which
// the stop sequence calls from its own thread (timerCancelled_ is atomic).
// Pending timer and tap callbacks hold the watcher weakly.
class InputWatcher : public std::enable_shared_from_this<InputWatcher> {
 public:
  static std::shared_ptr<InputWatcher> create(const InputWatcherParams& params,
                                              InputWatcherServices services);
  InputWatcher(const InputWatcher&) = delete;
  InputWatcher& operator=(const InputWatcher&) = delete;

  // Starts following the pointer and sampling, the first sample at once
  // and then every 16 ms, and with clicks or keys the event tap; with
  // clicks where the buttons cannot be observed, the "buttons not logged:
  // …" warning; with keys, when the tap cannot start, the "keys not
  // logged: …" warning. Once, after the capture started. Does nothing once
  // the timer was cancelled: a stop that came first has begun finalising.
  void start(ListenFor listen);

  // Stops the sampling timer for good and gives back what following the
  // pointer took; a sample already running finishes. Any thread. The event
  // tap stays: its records end when the log closes.
  void cancelTimer();

  // One polling step.
  void sample();

  // One event from the tap.
  void handle(const TapEvent& event);

  // The common part of a pointer record: "type"; "t" to 3 decimals; "x",
  // "y" to whole points; "nx", "ny" to 4 decimals relative to the watched
  // rectangle when it has a positive width and height. Halves away from zero.
  JsonObject base(std::string_view type, Point p, double t) const;

  // The watched rectangle; follows the window's bounds.
  Rect rect() const { return rect_; }

 private:
  InputWatcher(const InputWatcherParams& params, InputWatcherServices services);
  void tick();
  void startTap(ListenFor listen);
  // Reads the server's clock through the tap and offers the exchange to
  // the mapping: when the tap starts, then every second from the timer.
  void refreshServerClock();
  void writeBoundsIfMoved(double t);
  // The host time of an event the server stamped serverTime, seen now.
  double hostTimeOf(uint32_t serverTime);

  InputWatcherServices services_;
  std::optional<uint32_t> windowID_;
  std::optional<CropInsets> crop_;
  Rect rect_;                       // main run loop
  Point lastPos_{-1, -1};           // main run loop
  uint32_t lastButtons_ = 0;        // main run loop; only while sampleButtons_
  bool sampleButtons_ = true;       // main run loop; false once the tap delivers clicks
  bool logKeys_ = false;            // main run loop
  ServerClockMapping serverClock_;  // main run loop
  // main run loop; host time of the last event
  double lastEventHost_ = std::numeric_limits<double>::lowest();
  std::string lastShape_;       // main run loop
  int64_t tick_ = 0;            // main run loop; running samples only
  uint64_t nextTickNanos_ = 0;  // main run loop; host clock
  bool tapStarted_ = false;     // main run loop
  bool tapStopped_ = false;     // main run loop; its source went away, the warning was given
  std::atomic<bool> timerCancelled_{false};
};

// The first units of UTF-8 text, at most maxUnits UTF-16 code units, cut
// between characters; ill-formed bytes become U+FFFD first.
std::string prefixOfUtf16Units(std::string_view utf8, size_t maxUnits);

}  // namespace orvex::capture
