#pragma once

#include <cstdint>
#include <optional>

namespace orvex {

// When a capture stream takes its pictures.
//
// Pictures are taken on a fixed grid: slots at the stream's start time plus
// whole intervals. A change is taken in the first slot at or after it, at
// most one sample goes out per slot, and a grab that starts late counts for
// the slot it started in, so it never moves the later slots. A source that
// changes at the stream's rate thus has every picture taken however the
// grabs jitter; spacing each grab from the one before instead lets every
// late grab push all later ones back, until two changes fall into one
// stretched gap and one of them is never seen.
//
// Each sample carries its slot's start as its time: samples are then at
// least an interval apart on their own timeline, however late the grab or
// the queue, so an output limiting its rate by sample time keeps them all.
//
// The calm after a change is reported once, by an idle sample in the slot
// after a whole slot without change. At most queueDepth samples are in
// flight (sent and not yet handled to the end); beyond that slots go by
// without a sample.
//
// Not thread-safe: the stream serialises the calls (the capture thread
// plans and sends, the output's queue finishes).
class FramePacer {
 public:
  enum class Action { wait, grab, sendIdle };
  struct Step {
    Action action = Action::wait;
    std::optional<uint64_t> wakeAt;  // waiting: when to look again; absent: on news only
  };

  FramePacer(uint64_t intervalNanos, int queueDepth);

  // The grid's origin, when the stream starts.
  void start(uint64_t now);

  // What the capture thread does now, with or without a change waiting.
  Step step(uint64_t now, bool changed) const;

  // A sample went to the output's queue: a picture whose grab started at
  // takenAt, or an idle sample made then. It uses up the slot holding that
  // time (the next free one, should the caller be ahead of the grid).
  // Returns the slot's start: the sample's time.
  uint64_t posted(uint64_t takenAt, bool picture);
  void finished();  // the queue is done with a sample

  // Start of the first slot still free; absent while queueDepth samples
  // are in flight.
  std::optional<uint64_t> nextSlot() const;

  int inFlight() const { return posted_ - finished_; }
  uint64_t intervalNanos() const { return interval_; }

 private:
  uint64_t slotIndex(uint64_t t) const;

  uint64_t interval_;
  int queueDepth_;
  uint64_t origin_ = 0;
  std::optional<uint64_t> lastSlot_;  // index of the last slot used
  bool pictureSent_ = false;          // a picture went out since the start
  bool idleSent_ = false;             // the idle sample for the current calm went out
  int posted_ = 0;
  int finished_ = 0;
};

}  // namespace orvex
