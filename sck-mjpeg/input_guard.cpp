#include "sck-mjpeg/input_guard.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <thread>

namespace orvex::sck {

bool GuardedInput::isPostingAllowed() {
  std::lock_guard lock(mutex_);
  return inner_.isPostingAllowed();
}

std::string GuardedInput::postingRefusal() {
  std::lock_guard lock(mutex_);
  return inner_.postingRefusal();
}

std::optional<Point> GuardedInput::pointerLocation() {
  std::lock_guard lock(mutex_);
  return inner_.pointerLocation();
}

bool GuardedInput::activateApplication(int32_t pid, uint32_t window) {
  std::lock_guard lock(mutex_);
  return inner_.activateApplication(pid, window);
}

bool GuardedInput::postMouseEvent(MouseEventType type, Point point, MouseButton button,
                                  std::optional<int64_t> clickState) {
  std::lock_guard lock(mutex_);
  return inner_.postMouseEvent(type, point, button, clickState);
}

bool GuardedInput::postKeyEvent(uint16_t virtualKey, bool down, EventFlags flags) {
  std::lock_guard lock(mutex_);
  return inner_.postKeyEvent(virtualKey, down, flags);
}

bool GuardedInput::postUnicodeKeyEvent(const std::u16string& units, bool down) {
  std::lock_guard lock(mutex_);
  return inner_.postUnicodeKeyEvent(units, down);
}

bool GuardedInput::postScrollEvent(int32_t verticalPixels, int32_t horizontalPixels) {
  std::lock_guard lock(mutex_);
  return inner_.postScrollEvent(verticalPixels, horizontalPixels);
}

void GuardedInput::finish() {
  std::lock_guard lock(mutex_);
  inner_.finish();
}

void GuardedInput::releaseAll() {
  std::lock_guard lock(mutex_);
  inner_.releaseAll();
}

void GuardedInput::halt() {
  // The service may be called from here while another call is in progress:
  // this ends that call's wait for the receiving client, if any.
  inner_.releaseAll();
  mutex_.lock();
  // Whatever the call in progress pressed after the first release.
  inner_.releaseAll();
  // mutex_ stays locked: nothing is posted any more.
}

namespace {

// Shared with the signal thread, which outlives every watcher; allocated
// once and never freed for that reason.
struct WatchState {
  std::mutex mutex;
  GuardedInput* input = nullptr;  // guarded by mutex; absent once the action is over
  bool threadStarted = false;     // guarded by mutex
};

WatchState& watchState() {
  static WatchState* state = new WatchState;
  return *state;
}

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void takeSignals() {
  const sigset_t set = interruptSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    WatchState& state = watchState();
    // Held until the end: a watcher being destroyed waits here.
    state.mutex.lock();
    if (state.input != nullptr) state.input->halt();
    _exit(128 + signal);
  }
}

}  // namespace

void takeInterruptSignals() {
  const sigset_t set = interruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  WatchState& state = watchState();
  std::lock_guard lock(state.mutex);
  if (!state.threadStarted) {
    state.threadStarted = true;
    std::thread(takeSignals).detach();
  }
}

InterruptWatcher::InterruptWatcher(GuardedInput& input) {
  takeInterruptSignals();
  WatchState& state = watchState();
  std::lock_guard lock(state.mutex);
  state.input = &input;
}

InterruptWatcher::~InterruptWatcher() {
  WatchState& state = watchState();
  std::lock_guard lock(state.mutex);
  state.input = nullptr;
}

}  // namespace orvex::sck
