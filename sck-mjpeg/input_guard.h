#pragma once

#include <cstdint>
#include <mutex>

#include "platform/input_events.h"

namespace orvex::sck {

// Stands between a control action and the input service so that SIGINT or
// SIGTERM in the middle of a gesture (a caller's timeout) leaves nothing
// behind: the signal's thread halts the input, which gives back whatever is
// held and lets nothing be posted after.
class GuardedInput final : public InputEventService {
 public:
  explicit GuardedInput(InputEventService& inner) : inner_(inner) {}

  bool isPostingAllowed() override;
  std::string postingRefusal() override;
  std::optional<Point> pointerLocation() override;
  bool activateApplication(int32_t pid, uint32_t window) override;
  bool postMouseEvent(MouseEventType type, Point point, MouseButton button,
                      std::optional<int64_t> clickState) override;
  bool postKeyEvent(uint16_t virtualKey, bool down, EventFlags flags) override;
  bool postUnicodeKeyEvent(const std::u16string& units, bool down) override;
  bool postScrollEvent(int32_t verticalPixels, int32_t horizontalPixels) override;
  void finish() override;
  void releaseAll() override;

  // Any thread. Ends a wait of the call in progress, waits for that call to
  // return, releases everything, and from then on blocks every call for
  // good: the caller is about to end the process.
  void halt();

 private:
  InputEventService& inner_;
  std::mutex mutex_;  // held around every call of inner_, and for good after halt()
};

// From construction on, SIGINT and SIGTERM are blocked in the constructing
// thread (and so in every thread it starts later) and taken by a thread of
// their own, which halts the input and ends the process with status 128 +
// the signal's number. Once the watcher is gone, a signal ends the process
// the same way without touching the input. One per process.
// The same taking of SIGINT and SIGTERM without an action under way: blocks
// both in the calling thread (and so in every thread it starts later) and
// starts the signal thread unless it runs already; a signal then ends the
// process with status 128 + its number. For a process whose libraries start
// threads of their own (D-Bus, PipeWire), which must not take the signals.
void takeInterruptSignals();

class InterruptWatcher {
 public:
  explicit InterruptWatcher(GuardedInput& input);
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;
};

}  // namespace orvex::sck
