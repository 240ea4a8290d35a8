#include "platform/input_events.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace orvex {
namespace {

TEST(WheelClicks, NearestWholeClickAndAtLeastOne) {
  struct Case {
    int32_t pixels;
    int32_t clicks;
  };
  const std::vector<Case> cases = {
      {0, 0},  {1, 1},   {-1, 1},   {24, 1},    {25, 1},    {74, 1},
      {75, 2}, {-75, 2}, {560, 11}, {-560, 11}, {3000, 60}, {-3000, 60},
  };
  for (const Case& c : cases) EXPECT_EQ(wheelClicks(c.pixels), c.clicks) << c.pixels;
}

}  // namespace
}  // namespace orvex
