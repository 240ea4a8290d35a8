#include "platform/frame_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <random>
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

TEST(FramePacer, TakesAChangeInTheFirstSlotAtOrAfterIt) {
  FramePacer pacer(10 * kMs, 3);
  pacer.start(kOrigin);
  EXPECT_EQ(pacer.step(kOrigin, true).action, Action::grab) << "the first slot opens at the start";
  EXPECT_EQ(pacer.posted(kOrigin + 200'000, true), kOrigin) << "stamped with its slot's start";
  pacer.finished();

  const FramePacer::Step early = pacer.step(kOrigin + 3 * kMs, true);
  EXPECT_EQ(early.action, Action::wait);
  EXPECT_EQ(early.wakeAt, kOrigin + 10 * kMs);
  EXPECT_EQ(pacer.step(kOrigin + 10 * kMs, true).action, Action::grab);

  // A change noticed long after the last sample is taken at once, in the
  // slot it is noticed in.
  EXPECT_EQ(pacer.step(kOrigin + 47 * kMs, true).action, Action::grab);
  EXPECT_EQ(pacer.posted(kOrigin + 47 * kMs, true), kOrigin + 40 * kMs);
  EXPECT_EQ(pacer.nextSlot(), kOrigin + 50 * kMs);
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
    FramePacer pacer(10 * kMs, 3);
    pacer.start(kOrigin);
    for (uint64_t slot = 0; slot < 3; ++slot) {
      pacer.posted(kOrigin + slot * 10 * kMs + 100'000, true);
      pacer.finished();
    }
    ASSERT_EQ(pacer.nextSlot(), kOrigin + 30 * kMs) << c.name;
    EXPECT_EQ(pacer.posted(kOrigin + c.grabbedAt, true), kOrigin + c.stamped) << c.name;
    pacer.finished();
    EXPECT_EQ(pacer.nextSlot(), kOrigin + c.nextSlot) << c.name;
    const FramePacer::Step step = pacer.step(kOrigin + c.grabbedAt + 2 * kMs, true);
    EXPECT_EQ(step.action, Action::wait) << c.name;
    EXPECT_EQ(step.wakeAt, kOrigin + c.nextSlot) << c.name;
  }
}

TEST(FramePacer, ReportsTheCalmOnceInTheSlotAfterAWholeSlotWithoutChange) {
  FramePacer pacer(10 * kMs, 3);
  pacer.start(kOrigin);
  EXPECT_EQ(pacer.step(kOrigin + kMs, false).wakeAt, std::nullopt)
      << "nothing to report before the first picture";
  pacer.posted(kOrigin + kMs, true);  // slot 0
  pacer.finished();

  const FramePacer::Step calm = pacer.step(kOrigin + 5 * kMs, false);
  EXPECT_EQ(calm.action, Action::wait);
  EXPECT_EQ(calm.wakeAt, kOrigin + 20 * kMs) << "slot 1 went by without change";
  EXPECT_EQ(pacer.step(kOrigin + 15 * kMs, true).action, Action::grab)
      << "a change first is grabbed instead";
  EXPECT_EQ(pacer.step(kOrigin + 20 * kMs, false).action, Action::sendIdle);
  EXPECT_EQ(pacer.posted(kOrigin + 20 * kMs, false), kOrigin + 20 * kMs);
  pacer.finished();

  const FramePacer::Step after = pacer.step(kOrigin + 100 * kMs, false);
  EXPECT_EQ(after.action, Action::wait);
  EXPECT_EQ(after.wakeAt, std::nullopt) << "one idle sample per calm";
  EXPECT_EQ(pacer.step(kOrigin + 25 * kMs, true).wakeAt, kOrigin + 30 * kMs)
      << "the idle sample used its slot";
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
    // Samples are never finished: the output is stuck.
    while (pacer.step(now, true).action == Action::grab && posted < 10) {
      pacer.posted(now, true);
      ++posted;
      now += 10 * kMs;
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
};

struct Delivery {
  uint64_t time = 0;     // the sample's time
  int picture = 0;       // the source's picture in it; -1 the first one, -2 an idle sample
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
  bool dirty = true;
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
      dirty = true;
    }
    const FramePacer::Step step = pacer.step(now, dirty);
    if (step.action != Action::wait) {
      const bool picture = step.action == Action::grab;
      // The grab reads the screen as it is when it starts; later changes
      // are damage for the next one.
      const uint64_t took = picture ? uniform(m.grabMin, m.grabMax) : 0;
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
    if (next < changes.size()) wake = std::min(wake, changes[next]);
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
    changes.push_back(
        static_cast<uint64_t>(static_cast<int64_t>(kOrigin + offset + period) + shake(random)));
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

TEST(FramePacer, ASourceAtThePacingRateWithJitterLosesNoPicture) {
  for (const uint64_t fps : {60, 30}) {
    std::mt19937 random(static_cast<unsigned>(fps));
    const uint64_t interval = intervalFor(fps);
    const Machine machine;
    // Half a period off the grid, give or take 3 ms.
    const std::vector<uint64_t> changes =
        source(static_cast<double>(fps), 600, interval / 2, 3 * kMs, random);
    const std::vector<Delivery> deliveries =
        capture(changes, interval, 3, kOrigin + 604 * interval, machine, random);

    ASSERT_FALSE(deliveries.empty());
    EXPECT_EQ(deliveries.back().picture, -2) << fps << " fps: the calm at the end is reported";
    std::vector<int> expected{-1};  // what the screen showed at the start
    for (int j = 0; j < 600; ++j) expected.push_back(j);
    EXPECT_EQ(pictures(deliveries), expected) << fps << " fps";
    for (size_t i = 1; i < deliveries.size(); ++i) {
      ASSERT_GT(deliveries[i].time, deliveries[i - 1].time) << fps << " fps, sample " << i;
    }
    EXPECT_EQ(keptByTheOutput(deliveries, static_cast<int64_t>(fps), machine, random),
              deliveries.size() - 1)
        << fps << " fps: the output keeps every picture (not the idle sample at the end)";
  }
}

TEST(FramePacer, ASourceAtTwiceThePacingRateGetsOneSamplePerSlot) {
  std::mt19937 random(11);
  const uint64_t interval = intervalFor(30);
  const Machine machine;
  const std::vector<uint64_t> changes = source(60, 1200, interval / 4, 1 * kMs, random);
  const std::vector<Delivery> deliveries =
      capture(changes, interval, 3, kOrigin + 600 * interval, machine, random);

  ASSERT_EQ(deliveries.size(), 600u);
  for (size_t k = 0; k < deliveries.size(); ++k) {
    ASSERT_EQ(deliveries[k].time, kOrigin + k * interval) << "slot " << k;
    ASSERT_NE(deliveries[k].picture, -2) << "slot " << k;
    if (k > 0) {
      ASSERT_GT(deliveries[k].picture, deliveries[k - 1].picture) << "slot " << k;
    }
  }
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

}  // namespace
}  // namespace orvex
