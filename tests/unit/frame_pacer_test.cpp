#include "platform/frame_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(FramePacer, WaitsForArrivalThenTheIntervalAndMargin) {
  FramePacer pacer(50 * kMs, 3, 250'000);
  EXPECT_EQ(pacer.nextDeliveryTime(), 0u) << "the first sample may go at once";
  pacer.posted(1000 * kMs);
  EXPECT_EQ(pacer.nextDeliveryTime(), std::nullopt) << "not before the last one arrived";
  pacer.arrived(1003 * kMs);
  EXPECT_EQ(pacer.nextDeliveryTime(), 1053 * kMs + 250'000);
  pacer.finished();
  EXPECT_EQ(pacer.nextDeliveryTime(), 1053 * kMs + 250'000);
  EXPECT_EQ(pacer.inFlight(), 0);
}

TEST(FramePacer, QueueDepthBoundsTheSamplesInFlight) {
  struct Case {
    int depth;
    int inFlightAllowed;
  };
  for (const Case& c : std::vector<Case>{{1, 1}, {2, 2}, {0, 1}}) {
    FramePacer pacer(10 * kMs, c.depth, 0);
    uint64_t now = 0;
    int posted = 0;
    // Samples arrive but are never finished: the output is stuck.
    while (pacer.nextDeliveryTime() && posted < 10) {
      now = std::max(now, *pacer.nextDeliveryTime());
      pacer.posted(now);
      pacer.arrived(now);
      ++posted;
    }
    EXPECT_EQ(posted, c.inFlightAllowed) << "depth " << c.depth;
    pacer.finished();
    EXPECT_TRUE(pacer.nextDeliveryTime().has_value()) << "depth " << c.depth;
  }
}

// The stream and the output together, in simulated time: the capture side
// posts when the pacer allows (a little late, as threads wake), the queue
// starts each sample after a random delay and never before the previous one
// is done, and the output applies its own limit with its own clock read a
// little after arrival. Paced by arrival, every frame is kept at close to
// the full rate; paced by sending time on an exact grid, the same jitter
// costs frames.
struct Outcome {
  int posted = 0;
  int kept = 0;
  uint64_t duration = 0;
};

Outcome simulate(int64_t fps, bool pacedByArrival) {
  std::mt19937 random(7);
  std::uniform_int_distribution<uint64_t> wakeLate(0, 100'000);
  std::uniform_int_distribution<uint64_t> queueDelay(0, 300'000);
  std::uniform_int_distribution<uint64_t> clockReadDelay(0, 50'000);
  std::uniform_int_distribution<uint64_t> encodeTime(3 * kMs, 12 * kMs);
  std::bernoulli_distribution stall(0.02);

  const uint64_t interval = (1'000'000'000 + fps - 1) / fps;
  FramePacer pacer(interval, 3);
  fakes::FakeClock clock;
  fakes::FakeJpegEncoder encoder;
  fakes::FakeCaptureStream stream;
  sck::MJPEGOutput output(fps, 0.72, encoder, clock, -1);  // writes fail: nothing to read

  Sample frame;
  auto image = std::make_shared<PixelBuffer>();
  static uint8_t pixel[4];
  image->width = 1;
  image->height = 1;
  image->planeCount = 1;
  image->planes[0] = {pixel, 4, 1, 1};
  frame.image = image;

  const uint64_t start = 10'000 * kMs;
  uint64_t queueFree = start;
  uint64_t lastPost = start;
  Outcome outcome;
  for (int i = 0; i < 600; ++i) {
    uint64_t post = 0;
    if (pacedByArrival) {
      post = std::max(*pacer.nextDeliveryTime(), start) + wakeLate(random);
    } else {
      post = start + static_cast<uint64_t>(i) * interval + wakeLate(random);
    }
    pacer.posted(post);
    const uint64_t delay = queueDelay(random) + (stall(random) ? 5 * kMs : 0);
    const uint64_t arrival = std::max(post + delay, queueFree);
    pacer.arrived(arrival);
    clock.set(static_cast<double>(arrival + clockReadDelay(random)) / 1e9);
    output.didOutputSample(stream, frame, StreamOutputType::screen);
    queueFree = arrival + encodeTime(random);
    pacer.finished();
    lastPost = post;
    ++outcome.posted;
  }
  outcome.kept = static_cast<int>(encoder.calls.size());
  outcome.duration = lastPost - start;
  return outcome;
}

TEST(FramePacer, PacedByArrivalTheOutputKeepsEveryFrame) {
  for (int64_t fps : {10, 20, 30, 60}) {
    Outcome outcome;
    testing::captureOutput([&] {  // the output's first-sample line
      outcome = simulate(fps, true);
      return 0;
    });
    EXPECT_EQ(outcome.kept, outcome.posted) << "fps " << fps;
    const double rate = (outcome.posted - 1) / (static_cast<double>(outcome.duration) / 1e9);
    EXPECT_GT(rate, static_cast<double>(fps) * 0.9) << "fps " << fps;
    EXPECT_LE(rate, static_cast<double>(fps)) << "fps " << fps;
  }
}

TEST(FramePacer, PacedBySendingTimeTheSameJitterCostsFrames) {
  Outcome outcome;
  testing::captureOutput([&] {
    outcome = simulate(60, false);
    return 0;
  });
  EXPECT_LT(outcome.kept, outcome.posted * 3 / 4);
}

}  // namespace
}  // namespace orvex
