#include "platform/audio_timeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvex {
namespace {

const MediaTime kTolerance{20, 1000};

struct Piece {
  std::optional<double> measured;  // seconds; absent: the server cannot say yet
  double fallback;
  int64_t frames;  // negative: a hole of that many frames (skip)
  double expected;
};

TEST(AudioTimelineTest, CountsSamplesAndFollowsTheMeasurementOnlyBeyondTheTolerance) {
  struct Case {
    std::string name;
    std::vector<Piece> pieces;
  };
  const std::vector<Case> cases = {
      {"jitter within the tolerance is ignored",
       {{10.000, 0, 480, 10.000},
        {10.014, 0, 480, 10.010},
        {10.016, 0, 480, 10.020},
        {10.026, 0, 480, 10.030}}},
      {"a measurement further off moves the timeline",
       {{10.000, 0, 480, 10.000}, {10.060, 0, 480, 10.060}, {10.071, 0, 480, 10.070}}},
      {"without a measurement the fallback stands in until the first one",
       {{std::nullopt, 5.000, 480, 5.000},
        {std::nullopt, 5.500, 480, 5.010},
        {5.0245, 0, 480, 5.0245},
        {5.0300, 0, 480, 5.0345}}},
      {"a hole moves the next piece later by its length",
       {{10.000, 0, 480, 10.000}, {std::nullopt, 0, -960, 0}, {10.030, 0, 480, 10.030}}},
      {"earlier measurements within the tolerance are ignored too",
       {{10.000, 0, 480, 10.000}, {9.995, 0, 480, 10.010}}},
  };
  for (const Case& c : cases) {
    AudioTimeline timeline(48000, kTolerance);
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      const Piece& p = c.pieces[i];
      if (p.frames < 0) {
        timeline.skip(-p.frames);
        continue;
      }
      std::optional<MediaTime> measured;
      if (p.measured) measured = MediaTime::fromSeconds(*p.measured);
      const MediaTime placed =
          timeline.place(measured, MediaTime::fromSeconds(p.fallback), p.frames);
      EXPECT_NEAR(placed.seconds(), p.expected, 1e-9) << c.name << ", piece " << i;
    }
  }
}

TEST(AudioTimelineTest, RoundingDoesNotAccumulateOverManyPieces) {
  // One sample is 20 833.3 ns: counted piece by piece in nanoseconds the
  // times would drift; counted from the anchor they do not.
  AudioTimeline timeline(48000, kTolerance);
  const MediaTime start = MediaTime::fromNanos(1'000'000'000'000);
  MediaTime placed = timeline.place(start, start, 1);
  for (int i = 1; i < 48000 * 10; ++i) placed = timeline.place(std::nullopt, start, 1);
  const MediaTime last = timeline.place(std::nullopt, start, 1);
  EXPECT_EQ((last - start).value, 10'000'000'000);
  EXPECT_EQ((last - placed).value, 20833);
}

}  // namespace
}  // namespace orvex
