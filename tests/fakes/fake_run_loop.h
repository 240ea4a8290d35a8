#pragma once

// The main run loop's delayed tasks on a FakeClock: after() records the
// delay it was asked for; advance() moves the clock and runs every task that
// falls due, in time order, also tasks scheduled while it runs.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "tests/fakes/fake_clock.h"

namespace orvex::fakes {

class FakeRunLoop {
 public:
  explicit FakeRunLoop(FakeClock& clock) : clock_(clock) {}

  void after(std::chrono::nanoseconds delay, std::function<void()> task) {
    delays.push_back(delay);
    pending_.push_back(
        {clock_.nowNanos() + static_cast<uint64_t>(delay.count()), order_++, std::move(task)});
  }

  // Moves the clock forward by seconds, running what falls due on the way.
  void advance(double seconds) {
    const uint64_t target = clock_.nowNanos() + static_cast<uint64_t>(seconds * 1e9 + 0.5);
    for (;;) {
      auto next =
          std::min_element(pending_.begin(), pending_.end(), [](const Task& a, const Task& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
          });
      if (next == pending_.end() || next->due > target) break;
      Task task = std::move(*next);
      pending_.erase(next);
      if (task.due > clock_.nowNanos()) clock_.set(static_cast<double>(task.due) / 1e9);
      task.run();
    }
    // A task may have moved the clock past the target itself; time never goes back.
    if (clock_.nowNanos() < target) clock_.set(static_cast<double>(target) / 1e9);
  }

  size_t pendingCount() const { return pending_.size(); }

  std::vector<std::chrono::nanoseconds> delays;  // every after() call, in order

 private:
  struct Task {
    uint64_t due;
    uint64_t order;
    std::function<void()> run;
  };
  FakeClock& clock_;
  std::vector<Task> pending_;
  uint64_t order_ = 0;
};

}  // namespace orvex::fakes
