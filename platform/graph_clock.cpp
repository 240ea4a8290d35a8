#include "platform/graph_clock.h"

namespace orvex {

namespace {

// A tick count at one rate as a count at another, rounded to nearest.
int64_t rescale(int64_t count, int64_t numerator, int64_t denominator) {
  const long double exact =
      static_cast<long double>(count) * numerator / static_cast<long double>(denominator);
  return static_cast<int64_t>(exact < 0 ? exact - 0.5L : exact + 0.5L);
}

// Frames at streamRate that span the given graph ticks.
int64_t ticksToFrames(const GraphClockReading& reading, int64_t ticks, int streamRate) {
  return rescale(ticks, static_cast<int64_t>(reading.rateNum) * streamRate, reading.rateDenom);
}

constexpr uint64_t kRoundingTicks = 2;

}  // namespace

std::optional<int64_t> captureTimeOfCycle(const GraphClockReading& reading, int streamRate) {
  if (reading.rateDenom <= 0 || reading.rateNum <= 0 || streamRate <= 0) return std::nullopt;
  const int64_t delayNanos = rescale(
      reading.delay, static_cast<int64_t>(reading.rateNum) * MediaTime::kNanos, reading.rateDenom);
  const int64_t bufferedNanos = rescale(reading.bufferedFrames, MediaTime::kNanos, streamRate);
  return reading.now - delayNanos - bufferedNanos;
}

GraphClockTimeline::GraphClockTimeline(int streamRate, MediaTime tolerance)
    : streamRate_(streamRate > 0 ? streamRate : 48000), timeline_(streamRate_, tolerance) {}

MediaTime GraphClockTimeline::place(const GraphClockReading& reading, int64_t frames, int64_t now) {
  const std::optional<int64_t> captured = captureTimeOfCycle(reading, streamRate_);
  // A tick or two either way is rounding when the stream's rate is not the
  // graph's.
  if (captured && expectedTicks_ && reading.ticks > *expectedTicks_ + kRoundingTicks) {
    timeline_.skip(
        ticksToFrames(reading, static_cast<int64_t>(reading.ticks - *expectedTicks_), streamRate_));
  }
  if (captured) {
    expectedTicks_ = reading.ticks + static_cast<uint64_t>(rescale(
                                         frames, reading.rateDenom,
                                         static_cast<int64_t>(reading.rateNum) * streamRate_));
  } else {
    expectedTicks_.reset();
  }
  std::optional<MediaTime> measured;
  if (captured) measured = MediaTime::fromNanos(*captured);
  // Without a clock, the buffer is taken to have just ended.
  const MediaTime fallback =
      MediaTime::fromNanos(now) - MediaTime{frames, static_cast<int32_t>(streamRate_)};
  return timeline_.place(measured, fallback, frames);
}

}  // namespace orvex
