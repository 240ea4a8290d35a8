#pragma once

#include <cstdint>

namespace orvex {

// The host clock (CLOCK_MONOTONIC): the clock of every capture timestamp.
class HostClock {
 public:
  virtual ~HostClock() = default;
  virtual uint64_t nowNanos() const = 0;
  double nowSeconds() const { return static_cast<double>(nowNanos()) / 1e9; }
};

class MonotonicClock final : public HostClock {
 public:
  uint64_t nowNanos() const override;
};

}  // namespace orvex
