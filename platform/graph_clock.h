#pragma once

#include <cstdint>
#include <optional>

#include "common/media_time.h"
#include "platform/audio_timeline.h"

namespace orvex {

// What an audio graph's clock says at one processing cycle, in plain numbers
// (PipeWire's stream time report, taken in the cycle that hands over the
// buffers).
struct GraphClockReading {
  int64_t now = 0;             // host clock (CLOCK_MONOTONIC), ns, when ticks was current
  int32_t rateNum = 1;         // ticks and delay count rateNum / rateDenom seconds
  int32_t rateDenom = 0;       // 0: the graph has no clock yet
  uint64_t ticks = 0;          // the graph's position at now
  int64_t delay = 0;           // ticks a sample traveled from the device to the stream
  int64_t bufferedFrames = 0;  // frames at the stream's rate held in its converter
};

// When the first frame that reaches the stream in the cycle of the reading
// was captured, in host nanoseconds: the cycle's data left the device
// `delay` before the cycle, and the frames the converter still holds were
// captured before that. Absent when the graph has no clock.
std::optional<int64_t> captureTimeOfCycle(const GraphClockReading& reading, int streamRate);

// Presentation times for the buffers of one capture from a graph, on the host
// clock. Each cycle's reading measures its buffers; the audio timeline keeps
// the buffers back to back while the measurements agree, and moves them where
// the graph says once they do not (a sink that suspended, a device or
// driver that changed). Cycles the stream missed while its driver kept
// running (its position moved on further than the frames it got) leave
// exactly that many frames of gap, whatever the tolerance.
class GraphClockTimeline {
 public:
  GraphClockTimeline(int streamRate, MediaTime tolerance);

  // The time of the first of `frames` frames handed over in the cycle of
  // the reading. `now` stands in for a cycle without a clock.
  MediaTime place(const GraphClockReading& reading, int64_t frames, int64_t now);

 private:
  const int streamRate_;
  AudioTimeline timeline_;
  std::optional<uint64_t> expectedTicks_;  // where the next cycle's position should be
};

}  // namespace orvex
