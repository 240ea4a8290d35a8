#pragma once

#include <cstdint>
#include <optional>

namespace orvex {

// When a capture stream takes its pictures.
//
// Pictures are taken on a fixed grid of slots one interval apart. A change
// is taken in the first slot at or after it, at most one sample goes out
// per slot, and a grab that starts late counts for the slot it started in,
// so it never moves the later slots. A source that changes at the stream's
// rate thus has every picture taken however the grabs jitter; spacing each
// grab from the one before instead lets every late grab push all later ones
// back, until two changes fall into one stretched gap and one of them is
// never seen.
//
// Where the grid lies is set by the source: the first change seen, and the
// first after each calm, place it so that a slot starts a quarter of an
// interval before that change was seen (no sooner than the first slot still
// free), and take that change at once. A source changing at the stream's
// rate then changes just after its slots start, and each change is grabbed
// as soon as it is seen, in a slot of its own: a change seen a little sooner
// than the first waits for its slot, one seen later is still taken at once.
// What delays the grab (the thread waking late, the server reading the
// picture only a while after it was asked) may then take most of an
// interval before the grab would show the next change instead. A grid
// whose slots start mid-way between changes leaves only half an interval
// for those delays: on a busy machine its grabs often read the next
// picture, and the one before is never taken. The grid moves only where
// no sample is due. So that the source can show its rhythm first, the
// stream's first picture waits for the first change, or for an interval
// (at most kFirstPictureWait) to go by without one.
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

  static constexpr uint64_t kFirstPictureWait = 100'000'000;

  FramePacer(uint64_t intervalNanos, int queueDepth);

  void start(uint64_t now);

  // The capture thread learnt of a change now (may place the grid).
  void noticed(uint64_t now);

  // What the capture thread does now, with or without a picture to take
  // (a change, or at the start the screen as it is).
  Step step(uint64_t now, bool changed);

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
  uint64_t slotAtOrAfter(uint64_t t) const;
  uint64_t slotAtOrBefore(uint64_t t) const;

  uint64_t interval_;
  int queueDepth_;
  uint64_t origin_ = 0;        // the start of one slot of the grid
  uint64_t freeFrom_ = 0;      // no slot before this is free any more
  uint64_t firstBy_ = 0;       // the first picture goes then at the latest
  bool placeOnChange_ = true;  // the next change places the grid
  bool pictureSent_ = false;   // a picture went out since the start
  bool idleSent_ = false;      // the idle sample for the current calm went out
  int posted_ = 0;
  int finished_ = 0;
};

// The time of a picture whose source says when it was shown (a compositor's
// presentation time on the same clock): that moment, unless it cannot be
// true (none, after the grab began, or a second or more before it), when
// the slot's start stands instead. Never less than an interval after the
// previous sample's time (a picture's, or an idle sample's slot), nor later
// than the slot's start: samples stay as far apart as the grid's, only
// closer to when they were seen.
uint64_t pictureTime(std::optional<uint64_t> shownAt, uint64_t slotStart, uint64_t takenAt,
                     std::optional<uint64_t> previous, uint64_t intervalNanos);

}  // namespace orvex
