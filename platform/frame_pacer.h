#pragma once

#include <cstdint>
#include <optional>

namespace orvex {

// When a capture stream may hand its next sample to the output's queue.
//
// An output keeps a sample only when at least the minimum interval has
// passed since the last one it kept, measured when the sample reaches it.
// Spacing deliveries by the time they were sent is not enough: a sample
// that waited on a busy queue arrives late, the next one arrives on time,
// and the output drops it. So the pacer spaces deliveries by arrival: the
// next sample goes out once the previous one has reached the output and the
// interval plus a small margin (for the output's own clock read, a little
// after ours) has passed since then. A sample is never queued behind
// another, and at most queueDepth samples are in flight (sent and not yet
// handled to the end); beyond that the source drops.
//
// Not thread-safe: the stream serialises the calls (the capture thread
// sends, the output's queue reports arrival and completion).
class FramePacer {
 public:
  static constexpr uint64_t kDefaultMarginNanos = 250'000;

  FramePacer(uint64_t intervalNanos, int queueDepth, uint64_t marginNanos = kDefaultMarginNanos);

  void posted(uint64_t now);   // a sample was handed to the output's queue
  void arrived(uint64_t now);  // the queue began handling a sample
  void finished();             // the queue is done with a sample

  // Earliest host time for the next sample; absent while the queue is busy
  // (a sample not yet arrived, or queueDepth samples in flight).
  std::optional<uint64_t> nextDeliveryTime() const;

  int inFlight() const { return posted_ - finished_; }
  uint64_t intervalNanos() const { return interval_; }

 private:
  uint64_t interval_;
  uint64_t margin_;
  int queueDepth_;
  int posted_ = 0;
  int arrived_ = 0;
  int finished_ = 0;
  std::optional<uint64_t> lastArrival_;
};

}  // namespace orvex
