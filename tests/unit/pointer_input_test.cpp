#include "sck-mjpeg/pointer_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "sck-mjpeg/tool_error.h"
#include "tests/fakes/fake_input.h"

namespace orvex::sck {
namespace {

using fakes::InputCall;

struct Recorder : fakes::InputRig {
  std::vector<InputCall> moves() const {
    std::vector<InputCall> out;
    for (const InputCall& call : log) {
      if (call.kind == InputCall::Kind::mouse) out.push_back(call);
    }
    return out;
  }
  std::vector<uint32_t> sleeps() const {
    std::vector<uint32_t> out;
    for (const InputCall& call : log) {
      if (call.kind == InputCall::Kind::sleep) out.push_back(call.micros);
    }
    return out;
  }
};

TEST(WindowPoint, MapsFractionsOntoTheFrame) {
  const WindowRow row{
      .id = 1, .pid = 2, .app = "", .title = "", .x = 100, .y = 200, .width = 400, .height = 300};
  EXPECT_EQ(windowPoint(row, 0.5, 0.5), (Point{300, 350}));
  EXPECT_EQ(windowPoint(row, 1, 1), (Point{500, 500}));
  EXPECT_EQ(windowPoint(row, 0, 0), (Point{100, 200}));
  EXPECT_EQ(windowPoint(row, 0.25, 0.75), (Point{200, 425}));
}

TEST(ActivateOwningApplication, ActivatesAndPausesOnlyForAKnownProcess) {
  struct Case {
    int32_t pid;
    bool known;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {42, true, {"activate 42 7", "sleep 120000"}},
      {0, true, {}},
      {-5, true, {}},
      {42, false, {}},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.input.knowsApplication = c.known;
    activateOwningApplication(r.input, r.pacing, c.pid, 7);
    EXPECT_EQ(fakes::describeAll(r.log), c.expected) << "pid " << c.pid;
  }
}

TEST(PostMouse, ClickStateOnlyOnButtonEvents) {
  Recorder r;
  postMouse(r.input, MouseEventType::leftDown, {1, 2}, MouseButton::left, 2);
  postMouse(r.input, MouseEventType::leftUp, {1, 2}, MouseButton::left, 2);
  postMouse(r.input, MouseEventType::rightDown, {1, 2}, MouseButton::right);
  postMouse(r.input, MouseEventType::rightUp, {1, 2}, MouseButton::right);
  postMouse(r.input, MouseEventType::moved, {3, 4}, MouseButton::left, 2);
  postMouse(r.input, MouseEventType::leftDragged, {5, 6}, MouseButton::left, 2);
  EXPECT_EQ(fakes::describeAll(r.log),
            (std::vector<std::string>{"left-down 1,2 c2", "left-up 1,2 c2",
                                      "right-down 1,2 right-button c1",
                                      "right-up 1,2 right-button c1", "move 3,4", "drag 5,6"}));
}

TEST(PostMouse, FailureIsCode5AndPostsNothing) {
  Recorder r;
  r.input.failWhen = [](const InputCall&) { return true; };
  try {
    postMouse(r.input, MouseEventType::leftDown, {1, 2});
    FAIL() << "no error";
  } catch (const ToolError& error) {
    EXPECT_EQ(error.code(), 5);
    EXPECT_STREQ(error.what(), "Could not create mouse event");
  }
  EXPECT_TRUE(r.log.empty());
}

TEST(HumanMove, StepCountsAndPausesFollowTheDuration) {
  struct Case {
    const char* name;
    double duration;
    double fraction;  // where the random draws land in their intervals
    size_t steps;
    uint32_t pause;  // total / steps in whole microseconds
  };
  const std::vector<Case> cases = {
      {"default, least jitter", 0.24, 0, 15, 13666},   // 0.205 s
      {"default, most jitter", 0.24, 1, 23, 13913},    // 0.32 s
      {"very short", 0.01, 0, 7, 11428},               // 0.08 s
      {"very short, most jitter", 0.01, 1, 7, 12857},  // 0.09 s
      {"very long", 5.0, 0, 47, 13829},                // capped at 0.65 s
      {"hover", 0.32, 0, 21, 13571},                   // 0.285 s
      {"scroll", 0.18, 0, 10, 14499},                  // 0.145 s, a hair under 14 500 us in doubles
  };
  for (const Case& c : cases) {
    Recorder r;
    r.pacing.fraction = c.fraction;
    r.input.pointer = Point{10, 10};
    const Point target{2010, 10};
    humanMove(r.input, r.pacing, target, c.duration);

    const std::vector<InputCall> moves = r.moves();
    ASSERT_EQ(moves.size(), c.steps) << c.name;
    EXPECT_EQ(r.sleeps(), std::vector<uint32_t>(c.steps, c.pause)) << c.name;
    // Each step is a move followed by its pause.
    for (size_t i = 0; i < r.log.size(); ++i) {
      EXPECT_EQ(r.log[i].kind, i % 2 == 0 ? InputCall::Kind::mouse : InputCall::Kind::sleep);
    }
    for (const InputCall& move : moves) {
      EXPECT_EQ(move.mouseType, MouseEventType::moved);
      EXPECT_FALSE(move.clickState.has_value());
    }
    // The last step is exactly the target; the start is never posted.
    EXPECT_EQ(moves.back().point, target) << c.name;
    EXPECT_NE(moves.front().point, (Point{10, 10})) << c.name;
  }
}

TEST(HumanMove, DrawsJitterThenFourOffsetsWithinTheSpread) {
  struct Case {
    Point start;
    Point target;
    double spread;
  };
  const std::vector<Case> cases = {
      {{0, 0}, {2000, 0}, 85},  // 0.12 x 2000 = 240, capped
      {{0, 0}, {30, 40}, 8},    // 0.12 x 50 = 6, raised
      {{0, 0}, {300, 400}, 60},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.input.pointer = c.start;
    humanMove(r.input, r.pacing, c.target);
    ASSERT_EQ(r.pacing.realDraws.size(), 5u);
    EXPECT_EQ(r.pacing.realDraws[0], (std::pair<double, double>{-0.035, 0.08}));
    for (size_t i = 1; i < 5; ++i) {
      EXPECT_DOUBLE_EQ(r.pacing.realDraws[i].first, -c.spread);
      EXPECT_DOUBLE_EQ(r.pacing.realDraws[i].second, c.spread);
    }
  }
}

TEST(HumanMove, FollowsTheBezierThroughTheDrawnControlPoints) {
  Recorder r;
  r.pacing.fraction = 0.5;  // jitter 0.0225, offsets 0: control points on the line's marks
  r.input.pointer = Point{0, 0};
  humanMove(r.input, r.pacing, {1000, 500});
  const std::vector<InputCall> moves = r.moves();
  const size_t steps = moves.size();
  ASSERT_EQ(steps, 19u);  // (0.24 + 0.0225) x 72 = 18.9
  const Point c1{320, 90};
  const Point c2{720, 410};
  for (size_t i = 0; i < steps; ++i) {
    const double t = static_cast<double>(i + 1) / static_cast<double>(steps);
    const double u = 1 - t;
    const double x = 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * 1000;
    const double y = 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * 500;
    EXPECT_NEAR(moves[i].point.x, x, 1e-9);
    EXPECT_NEAR(moves[i].point.y, y, 1e-9);
  }
}

TEST(HumanMove, ShortOrUnknownDistanceIsOneMoveWithoutPause) {
  struct Case {
    const char* name;
    std::optional<Point> pointer;
  };
  const std::vector<Case> cases = {
      {"1.5 points away", Point{98.5, 50}},
      {"already there", Point{100, 50}},
      {"pointer unreadable", std::nullopt},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.input.pointer = c.pointer;
    humanMove(r.input, r.pacing, {100, 50});
    EXPECT_EQ(fakes::describeAll(r.log), std::vector<std::string>{"move 100,50"}) << c.name;
    EXPECT_TRUE(r.pacing.realDraws.empty()) << c.name;
  }
}

TEST(HumanMove, StopsAtTheFailingStep) {
  Recorder r;
  int moves = 0;
  r.input.failWhen = [&moves](const InputCall& call) {
    return call.kind == InputCall::Kind::mouse && ++moves == 4;
  };
  try {
    humanMove(r.input, r.pacing, {500, 500});
    FAIL() << "no error";
  } catch (const ToolError& error) {
    EXPECT_EQ(error.code(), 5);
  }
  EXPECT_EQ(r.moves().size(), 3u);
  EXPECT_EQ(r.sleeps().size(), 3u);
}

}  // namespace
}  // namespace orvex::sck
