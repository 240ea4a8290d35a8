#include "platform/window_stack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvex {
namespace {

StackedWindow window(uint32_t id, PixelRect frame, std::optional<int32_t> pid = 100) {
  StackedWindow w;
  w.id = id;
  w.client = id + 1000;
  w.frame = frame;
  w.mapped = true;
  w.processID = pid;
  return w;
}

std::vector<uint32_t> ids(const std::vector<StackedWindow>& windows) {
  std::vector<uint32_t> result;
  for (const StackedWindow& w : windows) result.push_back(w.id);
  return result;
}

TEST(WindowStack, FollowsTheServersRestacking) {
  struct Step {
    enum Kind { add, remove, above, bottom, top } kind;
    uint32_t id;
    uint32_t sibling = 0;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<uint32_t> order;
  };
  const std::vector<Case> cases = {
      {"created windows go on top", {{Step::add, 4}}, {1, 2, 3, 4}},
      {"above a sibling", {{Step::above, 1, 2}}, {2, 1, 3}},
      {"above the topmost", {{Step::above, 1, 3}}, {2, 3, 1}},
      {"no sibling: the bottom", {{Step::bottom, 3}}, {3, 1, 2}},
      {"raised to the top", {{Step::top, 1}}, {2, 3, 1}},
      {"destroyed", {{Step::remove, 2}}, {1, 3}},
      {"unknown windows change nothing",
       {{Step::above, 9, 1}, {Step::remove, 9}, {Step::top, 9}},
       {1, 2, 3}},
      {"an unknown sibling keeps the order", {{Step::above, 1, 9}}, {1, 2, 3}},
      {"a reused identifier is a new window on top", {{Step::add, 1}}, {2, 3, 1}},
  };
  for (const Case& c : cases) {
    WindowStack stack;
    stack.reset({window(1, {0, 0, 10, 10}), window(2, {0, 0, 10, 10}), window(3, {0, 0, 10, 10})});
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case Step::add:
          stack.add(window(s.id, {0, 0, 10, 10}));
          break;
        case Step::remove:
          stack.remove(s.id);
          break;
        case Step::above:
          stack.placeAbove(s.id, s.sibling);
          break;
        case Step::bottom:
          stack.placeAbove(s.id, std::nullopt);
          break;
        case Step::top:
          stack.placeOnTop(s.id);
          break;
      }
    }
    EXPECT_EQ(ids(stack.bottomToTop()), c.order) << c.name;
  }
}

TEST(WindowExclusion, LeavesOutTheProcessesWindowsButTheExceptedOnes) {
  const WindowExclusion exclusion{{7, 8}, {1005}};
  struct Case {
    const char* name;
    StackedWindow w;
    bool excluded;
  };
  const std::vector<Case> cases = {
      {"excluded process", window(1, {}, 7), true},
      {"another excluded process", window(2, {}, 8), true},
      {"other process", window(3, {}, 9), false},
      {"process unknown", window(4, {}, std::nullopt), false},
      {"excepted by its client window", window(5, {}, 7), false},
      {"excepted by the frame itself", window(1005, {}, 7), false},
  };
  for (const Case& c : cases) EXPECT_EQ(exclusion.excludes(c.w), c.excluded) << c.name;
}

TEST(ExcludedWindowOnArea, OnlyAMappedExcludedWindowOverlappingTheArea) {
  const PixelRect area{100, 100, 200, 200};
  const WindowExclusion exclusion{{7}, {}};
  struct Case {
    const char* name;
    StackedWindow w;
    bool on;
  };
  StackedWindow unmapped = window(1, {150, 150, 50, 50}, 7);
  unmapped.mapped = false;
  const std::vector<Case> cases = {
      {"inside", window(1, {150, 150, 50, 50}, 7), true},
      {"overlapping an edge", window(1, {0, 0, 101, 101}, 7), true},
      {"touching the edge only", window(1, {0, 0, 100, 100}, 7), false},
      {"beyond the far edge", window(1, {300, 300, 50, 50}, 7), false},
      {"unmapped", unmapped, false},
      {"another process", window(1, {150, 150, 50, 50}, 8), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(excludedWindowOnArea({window(9, area, 8), c.w}, area, exclusion), c.on) << c.name;
  }
}

std::string describe(const CompositionPlan& plan) {
  std::string text = plan.background ? "bg" : "-";
  for (const WindowDraw& d : plan.draws) {
    text += " " + std::to_string(d.id) + (d.op == BlendOp::over ? "+" : "");
  }
  return text;
}

TEST(PlanComposition, DrawsWhatShowsBottomToTopWithoutTheExcludedWindows) {
  const PixelRect area{0, 0, 100, 100};
  const WindowExclusion exclusion{{7}, {}};
  StackedWindow argb = window(5, {10, 10, 20, 20});
  argb.hasAlpha = true;
  StackedWindow argbFull = window(6, area);
  argbFull.hasAlpha = true;
  StackedWindow unmapped = window(3, {10, 10, 20, 20});
  unmapped.mapped = false;
  StackedWindow inputOnly = window(4, area);
  inputOnly.drawable = false;
  struct Case {
    const char* name;
    std::vector<StackedWindow> stack;
    bool compositor;
    std::string plan;
  };
  const std::vector<Case> cases = {
      {"excluded window left out, the one beneath drawn",
       {window(1, {0, 0, 50, 50}), window(2, {20, 20, 50, 50}, 7)},
       false,
       "bg 1"},
      {"excluded pop-up over another pop-up",
       {window(1, {0, 0, 50, 50}), window(2, {0, 0, 30, 30}, 9), window(3, {0, 0, 20, 20}, 7)},
       false,
       "bg 1 2"},
      {"unmapped, input-only and off-area windows are skipped",
       {window(1, {0, 0, 50, 50}), unmapped, inputOnly, window(8, {100, 0, 50, 50})},
       false,
       "bg 1"},
      {"an opaque window over the whole area hides what is beneath",
       {window(1, {0, 0, 50, 50}), window(2, {-10, -10, 200, 200}), window(3, {0, 0, 10, 10})},
       false,
       "- 2 3"},
      {"an excluded full-screen window hides nothing",
       {window(1, {0, 0, 50, 50}), window(2, area, 7)},
       false,
       "bg 1"},
      {"alpha blended under a compositing manager", {window(1, area), argb}, true, "- 1 5+"},
      {"alpha shown as is without one", {window(1, {0, 0, 50, 50}), argb}, false, "bg 1 5"},
      {"a translucent full-screen window hides nothing under a compositing manager",
       {window(1, {0, 0, 50, 50}), argbFull},
       true,
       "bg 1 6+"},
      {"an ARGB full-screen window is opaque without one",
       {window(1, {0, 0, 50, 50}), argbFull},
       false,
       "- 6"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(planComposition(c.stack, area, exclusion, c.compositor)), c.plan) << c.name;
  }
}

TEST(UncoveredBackgroundTile, FindsTheLargestAlignedFreeSquare) {
  struct Case {
    const char* name;
    std::vector<StackedWindow> stack;
    std::optional<PixelRect> tile;
  };
  StackedWindow unmapped = window(2, {0, 0, 640, 480});
  unmapped.mapped = false;
  StackedWindow overlay = window(3, {0, 0, 640, 480});
  overlay.drawable = false;
  const std::vector<Case> cases = {
      {"empty screen: the origin", {}, PixelRect{0, 0, 64, 64}},
      {"right of a window, on the grid", {window(1, {0, 0, 100, 480})}, PixelRect{128, 0, 64, 64}},
      {"below a window", {window(1, {0, 0, 640, 100})}, PixelRect{0, 128, 64, 64}},
      {"unmapped and overlay windows do not cover", {unmapped, overlay}, PixelRect{0, 0, 64, 64}},
      {"a narrow gap gives a smaller square",
       {window(1, {0, 0, 300, 480}), window(2, {310, 0, 330, 480})},
       PixelRect{300, 0, 4, 4}},
      {"a one-pixel gap", {window(1, {0, 0, 639, 480})}, PixelRect{639, 0, 1, 1}},
      {"covered everywhere", {window(1, {-5, -5, 700, 500})}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<PixelRect> tile = uncoveredBackgroundTile(c.stack, 640, 480);
    ASSERT_EQ(tile.has_value(), c.tile.has_value()) << c.name;
    if (tile) {
      EXPECT_EQ(*tile, *c.tile) << c.name << ": got " << tile->x << "," << tile->y << " "
                                << tile->width;
    }
  }
}

}  // namespace
}  // namespace orvex
