#include "platform/frame_pacer.h"

#include <algorithm>

namespace orvex {

FramePacer::FramePacer(uint64_t intervalNanos, int queueDepth)
    : interval_(std::max<uint64_t>(1, intervalNanos)), queueDepth_(std::max(1, queueDepth)) {}

void FramePacer::start(uint64_t now) {
  origin_ = now;
  lastSlot_.reset();
}

uint64_t FramePacer::slotIndex(uint64_t t) const {
  return t < origin_ ? 0 : (t - origin_) / interval_;
}

std::optional<uint64_t> FramePacer::nextSlot() const {
  if (inFlight() >= queueDepth_) return std::nullopt;
  return origin_ + (lastSlot_ ? *lastSlot_ + 1 : 0) * interval_;
}

FramePacer::Step FramePacer::step(uint64_t now, bool changed) const {
  // A full queue says when it has room; nothing to time until then.
  const std::optional<uint64_t> next = nextSlot();
  if (!next) return {};
  if (changed) {
    if (now >= *next) return {Action::grab, std::nullopt};
    return {Action::wait, *next};
  }
  if (pictureSent_ && !idleSent_) {
    // Calm for a whole slot: say so in the one after. A change that comes
    // first is grabbed instead.
    const uint64_t idleAt = *next + interval_;
    if (now >= idleAt) return {Action::sendIdle, std::nullopt};
    return {Action::wait, idleAt};
  }
  return {};
}

uint64_t FramePacer::posted(uint64_t takenAt, bool picture) {
  uint64_t slot = slotIndex(takenAt);
  if (lastSlot_ && slot <= *lastSlot_) slot = *lastSlot_ + 1;
  lastSlot_ = slot;
  ++posted_;
  if (picture) {
    pictureSent_ = true;
    idleSent_ = false;
  } else {
    idleSent_ = true;
  }
  return origin_ + slot * interval_;
}

void FramePacer::finished() { ++finished_; }

}  // namespace orvex
