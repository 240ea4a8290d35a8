#pragma once

#include <cstdint>
#include <optional>

#include "common/media_time.h"

namespace orvex {

// Presentation times for the buffers of one audio capture, on the host clock.
//
// The audio server says, for each buffer, when its first sample was captured
// (the time now less the latency it reports); such measurements jitter by a
// few milliseconds, and a timeline built from them alone would make every
// buffer overlap or miss its neighbour by that much. So times are counted in
// samples from an anchor, every buffer starting exactly where the previous
// one ended, and the anchor moves to the measurement only when the two drift
// further apart than the tolerance: after data was lost, a stall, or slow
// drift between the sound card's clock and the host clock.
class AudioTimeline {
 public:
  AudioTimeline(int sampleRate, MediaTime tolerance);

  // The presentation time of the next buffer, of frames samples per channel.
  // measured: when the server says its first sample was captured, absent
  // when it cannot say yet; fallback is used in its place, and the first
  // measurement that comes replaces the anchor taken from it.
  MediaTime place(std::optional<MediaTime> measured, MediaTime fallback, int64_t frames);

  // Frames that were lost (the server reported a hole): the next buffer
  // starts that much later.
  void skip(int64_t frames);

 private:
  MediaTime timeAfter(int64_t frames) const;

  const int sampleRate_;
  const MediaTime tolerance_;
  std::optional<MediaTime> anchor_;
  bool anchorMeasured_ = false;
  int64_t framesSinceAnchor_ = 0;
};

}  // namespace orvex
