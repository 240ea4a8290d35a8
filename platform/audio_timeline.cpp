#include "platform/audio_timeline.h"

#include <cstdint>

namespace orvex {

AudioTimeline::AudioTimeline(int sampleRate, MediaTime tolerance)
    : sampleRate_(sampleRate > 0 ? sampleRate : 48000), tolerance_(tolerance) {}

MediaTime AudioTimeline::timeAfter(int64_t frames) const {
  // From the anchor each time, so that rounding never accumulates.
  return *anchor_ + MediaTime{frames, sampleRate_};
}

MediaTime AudioTimeline::place(std::optional<MediaTime> measured, MediaTime fallback,
                               int64_t frames) {
  bool reanchor = !anchor_;
  if (anchor_ && measured) {
    const MediaTime expected = timeAfter(framesSinceAnchor_);
    const MediaTime apart = *measured > expected ? *measured - expected : expected - *measured;
    reanchor = !anchorMeasured_ || apart > tolerance_;
  }
  if (reanchor) {
    anchor_ = measured ? *measured : fallback;
    anchorMeasured_ = measured.has_value();
    framesSinceAnchor_ = 0;
  }
  const MediaTime start = timeAfter(framesSinceAnchor_);
  framesSinceAnchor_ += frames;
  return start;
}

void AudioTimeline::skip(int64_t frames) {
  if (anchor_) framesSinceAnchor_ += frames;
}

}  // namespace orvex
