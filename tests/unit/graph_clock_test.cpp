#include "platform/graph_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/fakes/fake_graph_clock.h"

namespace orvex {
namespace {

const MediaTime kTolerance{5, 1000};

TEST(GraphClockTest, CaptureTimeIsTheCycleLessTheDelayAndTheConvertersFrames) {
  GraphClockReading reading;
  reading.now = 5'000'000'000;
  reading.rateNum = 1;
  reading.rateDenom = 48000;
  reading.delay = 480;           // 10 ms
  reading.bufferedFrames = 441;  // 10 ms at 44.1 kHz
  EXPECT_EQ(captureTimeOfCycle(reading, 44100), 4'980'000'000);
  // A monitor's delay may count the other way: its sound is heard later.
  reading.delay = -960;
  reading.bufferedFrames = 0;
  EXPECT_EQ(captureTimeOfCycle(reading, 48000), 5'020'000'000);
  reading.rateDenom = 0;  // no clock yet
  EXPECT_EQ(captureTimeOfCycle(reading, 48000), std::nullopt);
}

// Each case runs a fake driver for a while, does something to it halfway,
// and runs it on: every buffer must sit where the driver captured it, to
// within a frame, and buffers the tolerance says are continuous must sit
// exactly back to back.
TEST(GraphClockTest, BuffersSitWhereTheGraphCapturedThem) {
  struct Case {
    std::string name;
    fakes::FakeGraphClock::Params params;
    std::function<void(fakes::FakeGraphClock&)> halfway;
    int64_t jitterNanos;  // every other cycle's report this far off
  };
  const std::vector<Case> cases = {
      {"a steady graph", {}, [](fakes::FakeGraphClock&) {}, 0},
      {"a timer that wakes up to 1 ms late", {}, [](fakes::FakeGraphClock&) {}, 1'000'000},
      {"a sink that suspends for 2 s", {}, [](fakes::FakeGraphClock& g) { g.suspend(2.0); }, 0},
      {"a suspend just longer than the tolerance",
       {},
       [](fakes::FakeGraphClock& g) { g.suspend(0.006); },
       0},
      {"three cycles lost to an overrun, less than the tolerance",
       {48000, 64, 128},
       [](fakes::FakeGraphClock& g) { g.miss(3); },
       0},
      {"another device with its own position and delay",
       {},
       [](fakes::FakeGraphClock& g) { g.changeDevice(77'777'777, 2048); },
       0},
      {"a device whose position starts over",
       {44100, 512, 256, 50, 900'000'000},
       [](fakes::FakeGraphClock& g) { g.changeDevice(0, 256); },
       0},
      {"frames held in the converter",
       {48000, 1024, 512, 100, 0, 300},
       [](fakes::FakeGraphClock&) {},
       0},
  };
  for (const Case& c : cases) {
    fakes::FakeGraphClock graph(c.params);
    const int rate = c.params.rate;
    const int64_t frames = c.params.quantum;
    GraphClockTimeline timeline(rate, kTolerance);
    std::optional<MediaTime> previous;
    for (int i = 0; i < 200; ++i) {
      if (i == 100) c.halfway(graph);
      const GraphClockReading reading = graph.cycle(i % 2 ? c.jitterNanos : 0);
      const MediaTime placed = timeline.place(reading, frames, reading.now);
      const double truth = static_cast<double>(graph.capturedNanos()) / 1e9;
      EXPECT_NEAR(placed.seconds(), truth, 1.0 / rate + c.jitterNanos / 1e9)
          << c.name << ", buffer " << i;
      if (previous && i != 100) {
        EXPECT_NEAR((placed - *previous).seconds(), static_cast<double>(frames) / rate, 2e-9)
            << c.name << ", buffer " << i;
      }
      previous = placed;
    }
  }
}

TEST(GraphClockTest, AStreamAtAnotherRateThanTheGraphGetsNoSpuriousGaps) {
  fakes::FakeGraphClock graph({48000, 1024, 0});
  GraphClockTimeline timeline(44100, kTolerance);
  // 1024 ticks at 48 kHz are 940.8 frames at 44.1 kHz: the converter hands
  // over 940 or 941.
  int64_t handed = 0;
  MediaTime first;
  for (int i = 0; i < 500; ++i) {
    const int64_t due = (static_cast<int64_t>(i) + 1) * 1024 * 44100 / 48000;
    const int64_t frames = due - handed;
    const GraphClockReading reading = graph.cycle();
    const MediaTime placed = timeline.place(reading, frames, reading.now);
    if (i == 0) first = placed;
    EXPECT_NEAR((placed - first).seconds(), static_cast<double>(handed) / 44100, 2e-9)
        << "buffer " << i;
    handed += frames;
  }
}

TEST(GraphClockTest, WithoutAClockTheBufferIsTakenToHaveJustEnded) {
  GraphClockTimeline timeline(48000, kTolerance);
  GraphClockReading noClock;
  const MediaTime placed = timeline.place(noClock, 480, 3'000'000'000);
  EXPECT_EQ(placed, MediaTime::fromSeconds(2.99));
  // The first reading with a clock moves the timeline where it says.
  fakes::FakeGraphClock graph({48000, 480, 0, 7.0});
  const GraphClockReading reading = graph.cycle();
  EXPECT_EQ(timeline.place(reading, 480, reading.now), MediaTime::fromSeconds(7.0));
}

}  // namespace
}  // namespace orvex
