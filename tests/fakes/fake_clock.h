#pragma once

// A host clock the test moves by hand.

#include <atomic>
#include <cmath>
#include <cstdint>

#include "platform/host_clock.h"

namespace orvex::fakes {

class FakeClock final : public HostClock {
 public:
  explicit FakeClock(double seconds = 0) { set(seconds); }
  uint64_t nowNanos() const override { return nanos_.load(); }
  void set(double seconds) { nanos_.store(static_cast<uint64_t>(std::llround(seconds * 1e9))); }
  void advance(double seconds) { set(nowSeconds() + seconds); }

 private:
  std::atomic<uint64_t> nanos_{0};
};

}  // namespace orvex::fakes
