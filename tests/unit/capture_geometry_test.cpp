#include "platform/capture_geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvex {
namespace {

TEST(PlacementInOutput, FitsKeepingTheAspectCentred) {
  struct Case {
    const char* name;
    int sw, sh, ow, oh;
    bool fit, even;
    PixelRect placed;
  };
  const std::vector<Case> cases = {
      {"same size", 1920, 1080, 1920, 1080, true, false, {0, 0, 1920, 1080}},
      {"same aspect, smaller", 1920, 1080, 960, 540, true, false, {0, 0, 960, 540}},
      {"wider source: bars above and below", 100, 50, 160, 120, true, false, {0, 20, 160, 80}},
      {"taller source: bars left and right", 50, 100, 160, 120, true, false, {50, 0, 60, 120}},
      {"odd leftover goes below", 200, 99, 200, 100, true, false, {0, 0, 200, 99}},
      {"never below one pixel", 10000, 1, 100, 100, true, false, {0, 49, 100, 1}},
      {"not scaled: top-left, cut", 300, 50, 200, 100, false, false, {0, 0, 200, 50}},
      {"4:2:0 keeps even edges", 101, 50, 161, 121, true, true, {0, 20, 160, 80}},
      {"empty source", 0, 50, 160, 120, true, false, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const PixelRect placed = placementInOutput(c.sw, c.sh, c.ow, c.oh, c.fit, c.even);
    EXPECT_EQ(placed, c.placed) << c.name << ": got " << placed.x << "," << placed.y << " "
                                << placed.width << "x" << placed.height;
  }
}

TEST(SourceArea, ClipsTheSourceRectangleToTheSource) {
  struct Case {
    const char* name;
    std::optional<Rect> rect;
    PixelRect area;
  };
  const std::vector<Case> cases = {
      {"no rectangle: everything", std::nullopt, {0, 0, 640, 480}},
      {"inside", Rect{10, 20, 100, 50}, {10, 20, 100, 50}},
      {"fractions widen to whole pixels", Rect{10.5, 20.25, 99.5, 49.5}, {10, 20, 100, 50}},
      {"cut at the edges", Rect{-10, 400, 100, 200}, {0, 400, 90, 80}},
      {"negative size counts from the other corner", Rect{110, 70, -100, -50}, {10, 20, 100, 50}},
      {"outside", Rect{700, 0, 10, 10}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sourceArea(640, 480, c.rect), c.area) << c.name;
  }
}

}  // namespace
}  // namespace orvex
