#include "platform/host_clock.h"

#include <time.h>

#include <cstdint>

namespace orvex {

uint64_t MonotonicClock::nowNanos() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace orvex
