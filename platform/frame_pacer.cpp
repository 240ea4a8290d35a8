#include "platform/frame_pacer.h"

#include <algorithm>
#include <cstdint>

namespace orvex {

FramePacer::FramePacer(uint64_t intervalNanos, int queueDepth)
    : interval_(std::max<uint64_t>(1, intervalNanos)), queueDepth_(std::max(1, queueDepth)) {}

void FramePacer::start(uint64_t now) {
  origin_ = now;
  freeFrom_ = now;
  firstBy_ = now + std::min(interval_, kFirstPictureWait);
  placeOnChange_ = true;
  pictureSent_ = false;
  idleSent_ = false;
}

// The grid reaches both ways from its origin.
uint64_t FramePacer::slotAtOrAfter(uint64_t t) const {
  if (t <= origin_) return origin_ - (origin_ - t) / interval_ * interval_;
  return origin_ + (t - origin_ + interval_ - 1) / interval_ * interval_;
}

uint64_t FramePacer::slotAtOrBefore(uint64_t t) const {
  if (t >= origin_) return origin_ + (t - origin_) / interval_ * interval_;
  return origin_ - (origin_ - t + interval_ - 1) / interval_ * interval_;
}

std::optional<uint64_t> FramePacer::nextSlot() const {
  if (inFlight() >= queueDepth_) return std::nullopt;
  return slotAtOrAfter(freeFrom_);
}

void FramePacer::noticed(uint64_t now) {
  if (!placeOnChange_) return;
  placeOnChange_ = false;
  // A quarter of an interval before the change was seen: the later changes,
  // seen a little sooner or later than this one, fall early in their slots.
  // Never before the first slot still free.
  const uint64_t lead = interval_ / 4;
  origin_ = std::max(now > lead ? now - lead : 0, freeFrom_);
}

FramePacer::Step FramePacer::step(uint64_t now, bool changed) {
  // A full queue says when it has room; nothing to time until then.
  const std::optional<uint64_t> next = nextSlot();
  if (!next) return {};
  if (changed && !pictureSent_ && placeOnChange_) {
    // Nothing has changed yet: show the screen as it is once it has had
    // its chance to show its rhythm; the grid then starts there.
    if (now < firstBy_) return {Action::wait, firstBy_};
    origin_ = freeFrom_ = now;
    return {Action::grab, std::nullopt};
  }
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
  const uint64_t slot = std::max(slotAtOrBefore(takenAt), slotAtOrAfter(freeFrom_));
  freeFrom_ = slot + interval_;
  ++posted_;
  if (picture) {
    pictureSent_ = true;
    idleSent_ = false;
  } else {
    idleSent_ = true;
    placeOnChange_ = true;
  }
  return slot;
}

void FramePacer::finished() { ++finished_; }

uint64_t pictureTime(std::optional<uint64_t> shownAt, uint64_t slotStart, uint64_t takenAt,
                     std::optional<uint64_t> previous, uint64_t intervalNanos) {
  constexpr uint64_t kOldest = 1'000'000'000;
  if (!shownAt || *shownAt == 0 || *shownAt > takenAt || takenAt - *shownAt >= kOldest) {
    return slotStart;
  }
  uint64_t t = *shownAt;
  if (previous) t = std::max(t, *previous + intervalNanos);
  return std::min(t, slotStart);
}

}  // namespace orvex
