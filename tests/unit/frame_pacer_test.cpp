#include "platform/frame_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "sck-mjpeg/mjpeg_output.h"
#include "tests/fakes/fake_capture_stream.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_jpeg_encoder.h"
#include "tests/unit/captured_output.h"

namespace orvex {
namespace {

constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kOrigin = 10'000 * kMs;

using Action = FramePacer::Action;

uint64_t intervalFor(uint64_t fps) { return (1'000'000'000 + fps - 1) / fps; }

// A pacer whose grid a change seen at kOrigin + 2.5 ms placed: that change
// taken at once and stamped a quarter interval sooner, the slots at kOrigin
// + whole multiples of 10 ms, the next free one at 10 ms.
FramePacer placedPacer() {
  FramePacer pacer(10 * kMs, 3);
  pacer.start(kOrigin);
  pacer.noticed(kOrigin + 2'500'000);
  pacer.posted(kOrigin + 2'600'000, true);
  pacer.finished();
  return pacer;
}

TEST(FramePacer, TheFirstChangePlacesTheGrid) {
  FramePacer pacer(10 * kMs, 3);
  pacer.start(kOrigin);
  const FramePacer::Step first = pacer.step(kOrigin, true);
  EXPECT_EQ(first.action, Action::wait);
  EXPECT_EQ(first.wakeAt, kOrigin + 10 * kMs) << "the first picture waits an interval at most";

  // The change is taken at once; its slot starts a quarter interval before
  // it was seen, the next ones whole intervals on: 0.5, 10.5, 20.5 ms...
  pacer.noticed(kOrigin + 3 * kMs);
  EXPECT_EQ(pacer.step(kOrigin + 3 * kMs, true).action, Action::grab);
  EXPECT_EQ(pacer.posted(kOrigin + 3 * kMs + 300'000, true), kOrigin + 500'000)
      << "stamped with its slot's start";
  pacer.finished();
  EXPECT_EQ(pacer.step(kOrigin + 5 * kMs, true).wakeAt, kOrigin + 10'500'000)
      << "no sooner than an interval after it";
  EXPECT_EQ(pacer.posted(kOrigin + 10'800'000, true), kOrigin + 10'500'000);
  pacer.finished();

  // Later changes keep the grid: one seen in its slot is taken at once, one
  // seen before it waits for it.
  pacer.noticed(kOrigin + 21 * kMs);
  EXPECT_EQ(pacer.step(kOrigin + 21 * kMs, true).action, Action::grab);
  EXPECT_EQ(pacer.posted(kOrigin + 21 * kMs, true), kOrigin + 20'500'000);
  pacer.finished();
  pacer.noticed(kOrigin + 29 * kMs);
  EXPECT_EQ(pacer.step(kOrigin + 29 * kMs, true).wakeAt, kOrigin + 30'500'000);
  // A change seen after free slots went by is taken at once, in the slot
  // it is seen in.
  EXPECT_EQ(pacer.step(kOrigin + 47 * kMs, true).action, Action::grab);
  EXPECT_EQ(pacer.posted(kOrigin + 47 * kMs, true), kOrigin + 40'500'000);
  EXPECT_EQ(pacer.nextSlot(), kOrigin + 50'500'000);
}

TEST(FramePacer, WithoutAChangeTheFirstPictureGoesAfterAnInterval) {
  FramePacer pacer(10 * kMs, 3);
  pacer.start(kOrigin);
  EXPECT_EQ(pacer.step(kOrigin + 10 * kMs, true).action, Action::grab);
  EXPECT_EQ(pacer.posted(kOrigin + 10 * kMs + 200'000, true), kOrigin + 10 * kMs);
  pacer.finished();
  // The first change then places the grid, and is taken an interval after
  // that picture: 13 ms was too soon, and the grid starts at 20 ms.
  pacer.noticed(kOrigin + 13 * kMs);
  EXPECT_EQ(pacer.step(kOrigin + 13 * kMs, true).wakeAt, kOrigin + 20 * kMs);
  EXPECT_EQ(pacer.posted(kOrigin + 20 * kMs, true), kOrigin + 20 * kMs);
  pacer.finished();
  EXPECT_EQ(pacer.nextSlot(), kOrigin + 30 * kMs);

  FramePacer slow(2'000 * kMs, 3);  // one picture in two seconds
  slow.start(kOrigin);
  EXPECT_EQ(slow.step(kOrigin, true).wakeAt, kOrigin + FramePacer::kFirstPictureWait);
}

TEST(FramePacer, ALateGrabDoesNotMoveTheLaterSlots) {
  struct Case {
    const char* name;
    uint64_t grabbedAt;  // after the origin; the slot at 30 ms was due
    uint64_t stamped;
    uint64_t nextSlot;
  };
  const std::vector<Case> cases = {
      {"on time", 30 * kMs, 30 * kMs, 40 * kMs},
      {"7 ms late", 37 * kMs, 30 * kMs, 40 * kMs},
      {"late by more than a slot: counts for the slot it started in", 52 * kMs, 50 * kMs, 60 * kMs},
  };
  for (const Case& c : cases) {
    FramePacer pacer = placedPacer();
    pacer.posted(kOrigin + 20 * kMs + 100'000, true);
    pacer.finished();
    ASSERT_EQ(pacer.nextSlot(), kOrigin + 30 * kMs) << c.name;
    EXPECT_EQ(pacer.posted(kOrigin + c.grabbedAt, true), kOrigin + c.stamped) << c.name;
    pacer.finished();
    EXPECT_EQ(pacer.nextSlot(), kOrigin + c.nextSlot) << c.name;
    const FramePacer::Step step = pacer.step(kOrigin + c.grabbedAt + 2 * kMs, true);
    EXPECT_EQ(step.action, Action::wait) << c.name;
    EXPECT_EQ(step.wakeAt, kOrigin + c.nextSlot) << c.name;
  }
}

TEST(FramePacer, ReportsTheCalmOnceAndTheNextChangePlacesTheGridAgain) {
  {
    FramePacer pacer(10 * kMs, 3);
    pacer.start(kOrigin);
    EXPECT_EQ(pacer.step(kOrigin + kMs, false).wakeAt, std::nullopt)
        << "nothing to report before the first picture";
  }
  FramePacer pacer = placedPacer();
  const FramePacer::Step calm = pacer.step(kOrigin + 5 * kMs, false);
  EXPECT_EQ(calm.action, Action::wait);
  EXPECT_EQ(calm.wakeAt, kOrigin + 20 * kMs) << "the slot at 10 ms went by without change";
  EXPECT_EQ(pacer.step(kOrigin + 20 * kMs, false).action, Action::sendIdle);
  EXPECT_EQ(pacer.posted(kOrigin + 20 * kMs, false), kOrigin + 20 * kMs);
  pacer.finished();
  const FramePacer::Step after = pacer.step(kOrigin + 100 * kMs, false);
  EXPECT_EQ(after.action, Action::wait);
  EXPECT_EQ(after.wakeAt, std::nullopt) << "one idle sample per calm";

  struct Case {
    const char* name;
    uint64_t changeSeen;
    uint64_t taken;
    uint64_t stamped;   // a quarter interval before the change was seen, or the first free slot
    uint64_t nextSlot;  // an interval after that
  };
  const std::vector<Case> cases = {
      {"long after: at once", 103 * kMs, 103 * kMs, 100'500'000, 110'500'000},
      {"within the idle sample's slot: an interval after it", 23 * kMs, 30 * kMs, 30 * kMs,
       40 * kMs},
  };
  for (const Case& c : cases) {
    FramePacer copy = pacer;
    copy.noticed(kOrigin + c.changeSeen);
    const FramePacer::Step step = copy.step(kOrigin + c.changeSeen, true);
    if (c.taken == c.changeSeen) {
      EXPECT_EQ(step.action, Action::grab) << c.name;
    } else {
      EXPECT_EQ(step.wakeAt, kOrigin + c.taken) << c.name;
    }
    EXPECT_EQ(copy.step(kOrigin + c.taken, true).action, Action::grab) << c.name;
    EXPECT_EQ(copy.posted(kOrigin + c.taken + 100'000, true), kOrigin + c.stamped) << c.name;
    copy.finished();
    copy.noticed(kOrigin + c.taken + 2 * kMs);
    EXPECT_EQ(copy.step(kOrigin + c.taken + 2 * kMs, true).wakeAt, kOrigin + c.nextSlot) << c.name;
  }
}

TEST(FramePacer, QueueDepthBoundsTheSamplesInFlight) {
  struct Case {
    int depth;
    int inFlightAllowed;
  };
  for (const Case& c : std::vector<Case>{{1, 1}, {3, 3}, {0, 1}}) {
    FramePacer pacer(10 * kMs, c.depth);
    pacer.start(kOrigin);
    uint64_t now = kOrigin;
    int posted = 0;
    // A change in every slot; samples are never finished: the output is stuck.
    for (int looks = 0; looks < 20 && posted < 10; ++looks) {
      const FramePacer::Step step = pacer.step(now, true);
      if (step.action == Action::grab) {
        pacer.posted(now, true);
        ++posted;
        now += kMs;
      } else if (step.wakeAt) {
        now = *step.wakeAt;
      } else {
        break;
      }
    }
    EXPECT_EQ(posted, c.inFlightAllowed) << "depth " << c.depth;
    const FramePacer::Step stuck = pacer.step(now + 50 * kMs, true);
    EXPECT_EQ(stuck.action, Action::wait) << "depth " << c.depth;
    EXPECT_EQ(stuck.wakeAt, std::nullopt) << "the queue's progress wakes the thread";
    pacer.finished();
    EXPECT_EQ(pacer.step(now + 50 * kMs, true).action, Action::grab) << "depth " << c.depth;
  }
}

// ---- the capture loop in simulated time -------------------------------------

// How a busy machine times things.
struct Machine {
  uint64_t wakeLateMax = 300'000;  // the capture thread wakes up to this late,
  double lateWakeChance = 0.05;    // and with this chance
  uint64_t lateWakeBy = 2 * kMs;   // by this much more
  uint64_t grabMin = 1 * kMs;      // a grab's duration
  uint64_t grabMax = 3 * kMs;
  uint64_t queueDelayMax = 300'000;  // before the queue starts a sample
  uint64_t encodeMin = 3 * kMs;      // the output's work on a sample
  uint64_t encodeMax = 12 * kMs;
  uint64_t clockReadMax = 50'000;  // from the queue starting a sample to the output's clock read
  uint64_t noticeLateMax = 0;      // the thread learns of a change up to this late
  uint64_t readAfterMin = 0;       // the server reads the picture this long after the grab starts
  uint64_t readAfterMax = 0;
};

struct Delivery {
  uint64_t time = 0;     // the sample's time
  int picture = 0;       // the source's picture in it; -1 before its first change, -2 idle
  uint64_t arrival = 0;  // when the output's queue starts it
};

// The capture thread's loop (X11CaptureStream::run) against a source that
// shows its picture j from changes[j] on, the thread woken by each change
// and by its timer; every sample goes through one serial queue.
std::vector<Delivery> capture(const std::vector<uint64_t>& changes, uint64_t interval, int depth,
                              uint64_t until, const Machine& m, std::mt19937& random) {
  auto uniform = [&random](uint64_t lo, uint64_t hi) {
    return std::uniform_int_distribution<uint64_t>(lo, hi)(random);
  };
  std::bernoulli_distribution lateWake(m.lateWakeChance);

  FramePacer pacer(interval, depth);
  pacer.start(kOrigin);
  uint64_t now = kOrigin;
  size_t next = 0;
  int shown = -1;
  bool dirty = true;  // the screen as it is, not taken yet
  bool seen = false;
  std::deque<uint64_t> finishing;  // when the queue is done with each sample in flight
  uint64_t queueFree = kOrigin;
  std::vector<Delivery> deliveries;
  while (now < until) {
    while (!finishing.empty() && finishing.front() <= now) {
      pacer.finished();
      finishing.pop_front();
    }
    while (next < changes.size() && changes[next] <= now) {
      shown = static_cast<int>(next++);
      dirty = seen = true;
    }
    if (seen) pacer.noticed(now);
    seen = false;
    const FramePacer::Step step = pacer.step(now, dirty);
    if (step.action != Action::wait) {
      const bool picture = step.action == Action::grab;
      // The server repairs the damage and reads the screen together, a
      // while after the grab starts: what changed by then is in the
      // picture, later changes are damage for the next one.
      const uint64_t took = picture ? uniform(m.grabMin, m.grabMax) : 0;
      if (picture) {
        const uint64_t readAt = now + uniform(m.readAfterMin, m.readAfterMax);
        while (next < changes.size() && changes[next] <= readAt) shown = static_cast<int>(next++);
      }
      Delivery d;
      d.time = pacer.posted(now, picture);
      d.picture = picture ? shown : -2;
      d.arrival = std::max(now + took + uniform(0, m.queueDelayMax), queueFree);
      queueFree = d.arrival + uniform(m.encodeMin, m.encodeMax);
      finishing.push_back(queueFree);
      deliveries.push_back(d);
      if (picture) dirty = false;
      now += took;
      continue;
    }
    uint64_t wake = std::numeric_limits<uint64_t>::max();
    if (step.wakeAt) {
      wake = *step.wakeAt + uniform(0, m.wakeLateMax) + (lateWake(random) ? m.lateWakeBy : 0);
    }
    if (next < changes.size()) wake = std::min(wake, changes[next] + uniform(0, m.noticeLateMax));
    if (!finishing.empty()) wake = std::min(wake, finishing.front());
    if (wake == std::numeric_limits<uint64_t>::max()) break;
    now = std::max(now + 1, wake);
  }
  return deliveries;
}

// A source changing at `fps` from the origin, each change `offset` into
// its period give or take `jitter`.
std::vector<uint64_t> source(double fps, int count, uint64_t offset, uint64_t jitter,
                             std::mt19937& random) {
  std::uniform_int_distribution<int64_t> shake(-static_cast<int64_t>(jitter),
                                               static_cast<int64_t>(jitter));
  std::vector<uint64_t> changes;
  for (int j = 0; j < count; ++j) {
    const auto period = static_cast<uint64_t>(j * 1e9 / fps);
    // None before the stream starts: its first picture shows the source's -1.
    changes.push_back(std::max(
        kOrigin + kMs,
        static_cast<uint64_t>(static_cast<int64_t>(kOrigin + offset + period) + shake(random))));
  }
  std::sort(changes.begin(), changes.end());
  return changes;
}

// The deliveries through the real MJPEG output, its clock read as each one
// reaches it: how many it keeps.
size_t keptByTheOutput(const std::vector<Delivery>& deliveries, int64_t fps, const Machine& m,
                       std::mt19937& random, bool withTimes = true) {
  fakes::FakeClock clock;
  fakes::FakeJpegEncoder encoder;
  fakes::FakeCaptureStream stream;
  static uint8_t pixel[4];
  auto image = std::make_shared<PixelBuffer>();
  image->width = 1;
  image->height = 1;
  image->planeCount = 1;
  image->planes[0] = {pixel, 4, 1, 1};
  testing::captureOutput([&] {                               // the output's first-sample line
    sck::MJPEGOutput output(fps, 0.72, encoder, clock, -1);  // writes fail: nothing reads them
    for (const Delivery& d : deliveries) {
      Sample sample;
      if (withTimes) sample.presentationTime = MediaTime::fromNanos(static_cast<int64_t>(d.time));
      if (d.picture != -2) sample.image = image;
      clock.set(static_cast<double>(d.arrival + std::uniform_int_distribution<uint64_t>(
                                                    0, m.clockReadMax)(random)) /
                1e9);
      output.didOutputSample(stream, sample, StreamOutputType::screen);
    }
    return 0;
  });
  return encoder.calls.size();
}

std::vector<int> pictures(const std::vector<Delivery>& deliveries) {
  std::vector<int> taken;
  for (const Delivery& d : deliveries) {
    if (d.picture != -2) taken.push_back(d.picture);
  }
  return taken;
}

TEST(FramePacer, ASourceAtThePacingRateWithJitterLosesNoPictureWhateverItsPhase) {
  for (const uint64_t fps : {60, 30}) {
    const uint64_t interval = intervalFor(fps);
    for (const uint64_t step : {0, 1, 2, 3}) {
      std::mt19937 random(static_cast<unsigned>(fps + step));
      const Machine machine;
      // The changes' phase against the stream's start: an eighth of a
      // period, then a fifth more each time; give or take 3 ms.
      const std::vector<uint64_t> changes = source(
          static_cast<double>(fps), 600, interval / 8 + step * interval / 5, 3 * kMs, random);
      const std::vector<Delivery> deliveries =
          capture(changes, interval, 3, kOrigin + 604 * interval, machine, random);
      const std::string name = std::to_string(fps) + " fps, phase " + std::to_string(step);

      ASSERT_FALSE(deliveries.empty());
      EXPECT_EQ(deliveries.back().picture, -2) << name << ": the calm at the end is reported";
      // The first picture waited for the first change.
      std::vector<int> expected;
      for (int j = 0; j < 600; ++j) expected.push_back(j);
      EXPECT_EQ(pictures(deliveries), expected) << name;
      for (size_t i = 1; i < deliveries.size(); ++i) {
        ASSERT_GE(deliveries[i].time, deliveries[i - 1].time + interval) << name << ", " << i;
      }
      EXPECT_EQ(keptByTheOutput(deliveries, static_cast<int64_t>(fps), machine, random),
                deliveries.size() - 1)
          << name << ": the output keeps every picture (not the idle sample at the end)";
    }
  }
}

TEST(FramePacer, ALoadedMachineStillTakesEveryPictureOfASourceAtThePacingRate) {
  // What a busy machine does to a 1920x1080 screen painted exactly at the
  // stream's rate: the capture thread learns of a change and wakes for its
  // timers up to 4 ms late, and the server reads the picture 2 to 6 ms
  // after the grab starts. A grab put off to mid-interval then often reads
  // the next picture, and the one it should have read is lost; a change
  // taken as soon as it is seen leaves most of the interval for the delays.
  Machine machine;
  machine.wakeLateMax = 4 * kMs;
  machine.lateWakeChance = 0;
  machine.noticeLateMax = 4 * kMs;
  machine.readAfterMin = 2 * kMs;
  machine.readAfterMax = 6 * kMs;
  for (const uint64_t fps : {60, 30}) {
    const uint64_t interval = intervalFor(fps);
    for (const uint64_t step : {0, 1, 2, 3}) {
      std::mt19937 random(static_cast<unsigned>(100 + fps + step));
      const std::vector<uint64_t> changes = source(
          static_cast<double>(fps), 600, interval / 8 + step * interval / 5, 500'000, random);
      const std::vector<Delivery> deliveries =
          capture(changes, interval, 3, kOrigin + 604 * interval, machine, random);
      const std::string name = std::to_string(fps) + " fps, phase " + std::to_string(step);

      std::vector<int> expected;
      for (int j = 0; j < 600; ++j) expected.push_back(j);
      EXPECT_EQ(pictures(deliveries), expected) << name;
      for (size_t i = 1; i < deliveries.size(); ++i) {
        ASSERT_GE(deliveries[i].time, deliveries[i - 1].time + interval) << name << ", " << i;
      }
    }
  }
}

TEST(FramePacer, ASourceAtTwiceThePacingRateGetsOneSamplePerSlot) {
  std::mt19937 random(11);
  const uint64_t interval = intervalFor(30);
  const Machine machine;
  const std::vector<uint64_t> changes = source(60, 1200, interval / 4, 1 * kMs, random);
  const uint64_t until = kOrigin + 600 * interval;
  const std::vector<Delivery> deliveries = capture(changes, interval, 3, until, machine, random);

  ASSERT_GT(deliveries.size(), 590u);
  // From the grid's placing on, every slot to the end has its sample.
  for (size_t k = 2; k < deliveries.size(); ++k) {
    ASSERT_EQ(deliveries[k].time, deliveries[k - 1].time + interval) << "sample " << k;
    ASSERT_GT(deliveries[k].picture, deliveries[k - 1].picture) << "sample " << k;
  }
  EXPECT_GE(deliveries.back().time + interval, until - interval);
  EXPECT_EQ(keptByTheOutput(deliveries, 30, machine, random), deliveries.size());
}

TEST(FramePacer, ByArrivalAloneTheQueuesJitterWouldCostFrames) {
  // Why samples carry their slot's time: the same deliveries judged by when
  // they reach the output lose a good share of the frames.
  std::mt19937 random(5);
  const uint64_t interval = intervalFor(60);
  const Machine machine;
  const std::vector<uint64_t> changes = source(60, 600, interval / 2, 3 * kMs, random);
  const std::vector<Delivery> deliveries =
      capture(changes, interval, 3, kOrigin + 602 * interval, machine, random);
  EXPECT_LT(keptByTheOutput(deliveries, 60, machine, random, false), deliveries.size() * 3 / 4);
}

// A picture is placed when its source showed it, kept within the grid's
// spacing: never closer than an interval to the previous picture, never
// after its slot's start; an implausible time gives the slot's start.
TEST(PictureTime, ThePresentationTimeWithinTheGridsSpacing) {
  constexpr uint64_t kInterval = 16 * kMs;
  struct Case {
    const char* what;
    std::optional<uint64_t> shownAt;
    uint64_t slot;
    uint64_t takenAt;
    std::optional<uint64_t> previous;
    uint64_t expected;
  };
  for (const Case& c : {
           Case{"the shown time", 1003 * kMs, 1008 * kMs, 1009 * kMs, 984 * kMs, 1003 * kMs},
           Case{"the first picture", 1003 * kMs, 1008 * kMs, 1009 * kMs, std::nullopt, 1003 * kMs},
           Case{"an interval after the previous one", 995 * kMs, 1008 * kMs, 1009 * kMs, 984 * kMs,
                1000 * kMs},
           Case{"not after the slot's start", 1003 * kMs, 1008 * kMs, 1009 * kMs, 998 * kMs,
                1008 * kMs},
           // A change shown before the idle sample went out, seen after it.
           Case{"an interval after an idle sample's slot", 990 * kMs, 1024 * kMs, 1025 * kMs,
                1000 * kMs, 1016 * kMs},
           Case{"none", std::nullopt, 1008 * kMs, 1009 * kMs, 984 * kMs, 1008 * kMs},
           Case{"zero", 0, 1008 * kMs, 1009 * kMs, 984 * kMs, 1008 * kMs},
           Case{"after the grab began", 1010 * kMs, 1008 * kMs, 1009 * kMs, 984 * kMs, 1008 * kMs},
           Case{"a second before the grab", 9 * kMs, 1008 * kMs, 1009 * kMs, std::nullopt,
                1008 * kMs},
       }) {
    EXPECT_EQ(pictureTime(c.shownAt, c.slot, c.takenAt, c.previous, kInterval), c.expected)
        << c.what;
  }
}

}  // namespace
}  // namespace orvex
