#pragma once

// An audio graph's driver that the test runs cycle by cycle: it knows when
// each cycle's first frame really was captured, and gives the clock reading
// a PipeWire stream would report in that cycle.

#include <cstdint>

#include "platform/graph_clock.h"

namespace orvex::fakes {

class FakeGraphClock {
 public:
  struct Params {
    int rate = 48000;           // the graph's rate: ticks per second
    int64_t quantum = 1024;     // ticks per cycle
    int64_t delay = 512;        // ticks from the device to the stream
    double startSeconds = 100;  // host time of the first cycle
    uint64_t startTicks = 0;    // the driver's position then
    int64_t buffered = 0;       // frames the stream's converter holds
  };

  explicit FakeGraphClock(const Params& params)
      : params_(params),
        start_(static_cast<int64_t>(params.startSeconds * 1e9)),
        ticks_(params.startTicks) {}

  // The reading of the next cycle, `jitterNanos` off in its host time (the
  // driver's timer woke late or early); the cycle after it is on time again.
  GraphClockReading cycle(int64_t jitterNanos = 0) {
    GraphClockReading reading;
    const int64_t now = this->now();
    reading.now = now + jitterNanos;
    reading.rateNum = 1;
    reading.rateDenom = params_.rate;
    reading.ticks = ticks_;
    reading.delay = params_.delay;
    reading.bufferedFrames = params_.buffered;
    captured_ = now - (params_.delay + params_.buffered) * 1'000'000'000 / params_.rate;
    advance(1);
    return reading;
  }
  // When the first frame of the last cycle's buffer really was captured.
  int64_t capturedNanos() const { return captured_; }

  // The driver runs on while the stream gets nothing (an overrun).
  void miss(int cycles) { advance(cycles); }
  // The driver stops (the sink suspends) and resumes at the same position.
  void suspend(double seconds) { suspended_ += static_cast<int64_t>(seconds * 1e9); }
  // Another device drives the graph: its own position and delay.
  void changeDevice(uint64_t ticks, int64_t delay) {
    ticks_ = ticks;
    params_.delay = delay;
  }

 private:
  // Host time from the ticks run since the start, so that no rounding adds up.
  int64_t now() const { return start_ + suspended_ + ran_ * 1'000'000'000 / params_.rate; }
  void advance(int cycles) {
    ticks_ += static_cast<uint64_t>(params_.quantum * cycles);
    ran_ += params_.quantum * cycles;
  }

  Params params_;
  const int64_t start_;
  int64_t ran_ = 0;        // ticks the driver ran since the start
  int64_t suspended_ = 0;  // host nanoseconds it stood still
  uint64_t ticks_;
  int64_t captured_ = 0;
};

}  // namespace orvex::fakes
