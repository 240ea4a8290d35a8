#include "common/media_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace orvex {
namespace {

void expectTime(MediaTime got, int64_t value, int32_t timescale) {
  EXPECT_EQ(got.value, value);
  EXPECT_EQ(got.timescale, timescale);
}

TEST(MediaTime, ArithmeticTakesTheLargerTimescale) {
  struct Case {
    MediaTime a, b;
    int64_t sumValue, differenceValue;
    int32_t timescale;
  };
  const std::vector<Case> cases = {
      {{1, 10}, {1, 1000}, 101, 99, 1000},
      {{3, 600},
       {1'000'000'000, MediaTime::kNanos},
       1'005'000'000,
       -995'000'000,
       MediaTime::kNanos},
      {MediaTime::zero(), MediaTime::fromNanos(-250), -250, 250, MediaTime::kNanos},
      // 1/2 in thirds is 1.5, rounded away from zero.
      {{1, 2}, {1, 3}, 3, 1, 3},
      {{-1, 2}, {0, 3}, -2, -2, 3},
  };
  for (const Case& c : cases) {
    expectTime(c.a + c.b, c.sumValue, c.timescale);
    expectTime(c.a - c.b, c.differenceValue, c.timescale);
  }
}

TEST(MediaTime, InvalidOperandsAndOverflowGiveInvalid) {
  const MediaTime invalid = MediaTime::invalid();
  const MediaTime one = {1, 1};
  EXPECT_FALSE((invalid + one).isValid());
  EXPECT_FALSE((one - invalid).isValid());
  const MediaTime huge = {std::numeric_limits<int64_t>::max(), MediaTime::kNanos};
  EXPECT_FALSE((huge + MediaTime::fromNanos(1)).isValid());
  EXPECT_FALSE((MediaTime{-huge.value, MediaTime::kNanos} - MediaTime::fromNanos(2)).isValid());
  // Rescaling a large count to a finer timescale does not fit 64 bits.
  EXPECT_FALSE(
      (MediaTime{std::numeric_limits<int64_t>::max() / 2, 1} + MediaTime{0, 1000}).isValid());
}

TEST(MediaTime, ComparesExactlyAcrossTimescales) {
  const MediaTime third = {1, 3};
  const MediaTime halfNanos = MediaTime::fromNanos(500'000'000);
  EXPECT_TRUE((MediaTime{1, 2} == halfNanos));
  EXPECT_TRUE((third < MediaTime{334, 1000}));
  EXPECT_TRUE((third > MediaTime{333, 1000}));
  EXPECT_TRUE((third <= MediaTime{2, 6}));
  EXPECT_TRUE((third >= MediaTime{2, 6}));
  EXPECT_FALSE((third == MediaTime{333'333'333, MediaTime::kNanos}));

  const MediaTime invalid = MediaTime::invalid();
  EXPECT_FALSE(invalid == invalid);
  EXPECT_FALSE(invalid < third);
  EXPECT_FALSE(third > invalid);
  EXPECT_FALSE(invalid <= invalid);
  EXPECT_FALSE(invalid >= third);
}

TEST(MediaTime, SecondsConversions) {
  EXPECT_DOUBLE_EQ((MediaTime{3, 2}).seconds(), 1.5);
  EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
  // A host-clock reading days into uptime keeps its nanoseconds.
  const MediaTime uptime = MediaTime::fromNanos(400'000'000'000'123);
  EXPECT_NEAR(uptime.seconds() - 400'000.0, 123e-9, 1e-10);

  expectTime(MediaTime::fromSeconds(1.5), 1'500'000'000, MediaTime::kNanos);
  expectTime(MediaTime::fromSeconds(-0.0125, 600), -8, 600);  // -7.5 rounds away from zero
  EXPECT_FALSE(MediaTime::fromSeconds(std::nan("")).isValid());
  EXPECT_FALSE(MediaTime::fromSeconds(1e300).isValid());
  EXPECT_FALSE(MediaTime::fromSeconds(1, 0).isValid());
}

}  // namespace
}  // namespace orvex
