#include "platform/frame_pacer.h"

#include <algorithm>

namespace orvex {

FramePacer::FramePacer(uint64_t intervalNanos, int queueDepth, uint64_t marginNanos)
    : interval_(intervalNanos), margin_(marginNanos), queueDepth_(std::max(1, queueDepth)) {}

void FramePacer::posted(uint64_t /*now*/) { ++posted_; }

void FramePacer::arrived(uint64_t now) {
  ++arrived_;
  lastArrival_ = now;
}

void FramePacer::finished() { ++finished_; }

std::optional<uint64_t> FramePacer::nextDeliveryTime() const {
  if (arrived_ < posted_ || inFlight() >= queueDepth_) return std::nullopt;
  if (!lastArrival_) return 0;
  return *lastArrival_ + interval_ + margin_;
}

}  // namespace orvex
