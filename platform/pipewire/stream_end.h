#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orvex::pipewire {

// How fundamental the cause a sign of a stream's end names is: the higher,
// the more of the desktop is gone.
enum class EndRank { stream = 0, pipeWire = 1, compositor = 2, sessionBus = 3 };

// Tells a stream's end once. The first sign is rarely the whole story: when
// the compositor dies, PipeWire may say the stream's node is gone before
// the bus or the compositor's connection says it is; when PipeWire dies,
// the compositor closes the screen cast too. So the end is told a moment (the settle time) after
// the first sign, with the first sign of the highest rank in by then.
class StreamEnd {
 public:
  // Called once, on a thread of the StreamEnd's own.
  using Report = std::function<void(int code, const std::string& description)>;

  StreamEnd(std::chrono::milliseconds settle, Report report)
      : settle_(settle), report_(std::move(report)) {}
  // Cancels.
  ~StreamEnd();
  StreamEnd(const StreamEnd&) = delete;
  StreamEnd& operator=(const StreamEnd&) = delete;

  // A sign of the end; any thread. The first one starts the settle time.
  void sign(EndRank rank, int code, std::string description);
  // Whether a sign came. Any thread.
  bool signalled() const;
  // The stream's own stop: nothing is told from now on. Waits for a report
  // under way, unless called from it. Any thread; idempotent.
  void cancel();

 private:
  struct Sign {
    EndRank rank;
    int code;
    std::string description;
  };
  void run();

  const std::chrono::milliseconds settle_;
  const Report report_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Sign> best_;  // guarded by mutex_
  bool cancelled_ = false;    // guarded by mutex_
  std::thread thread_;        // started by the first sign; guarded by mutex_
};

}  // namespace orvex::pipewire
