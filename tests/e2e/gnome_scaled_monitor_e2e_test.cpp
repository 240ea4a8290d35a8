// A monitor of scale 2, with the stage laid out in logical units (Mutter's
// fractional scaling, the default of several distributions' GNOME) and in
// pixels: the displays' pixels per point and a tap's landing point follow
// the layout.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/environment.h"
#include "tests/harness/gnome_session.h"
#include "tests/harness/input_log.h"
#include "tests/harness/programs.h"

namespace orvex::test {
namespace {

using json = nlohmann::json;

struct ScaleCase {
  const char* name;
  bool logicalLayout;
  int displayWidth;     // in the stage's units
  double displayScale;  // pixels per unit, as the recorder lists it
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class GnomeScaledMonitor : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(GnomeScaledMonitor, DisplaysAndTapsFollowTheLayout) {
  const ScaleCase& c = GetParam();
  GnomeSessionOptions options;
  options.fractionalScaling = true;
  GnomeSession session(options);
  session.scaleMonitors(2, c.logicalLayout);

  json display;
  const bool listed = eventually([&] {
    const CommandResult list = runCommand({kCaptureProgram, "--list"}, session.environment());
    if (!list.status.success()) return false;
    const json answer = json::parse(list.out, nullptr, false);
    if (answer.is_discarded() || !answer.contains("displays") || answer["displays"].empty())
      return false;
    display = answer["displays"][0];
    return display["w"] == c.displayWidth;
  });
  ASSERT_TRUE(listed) << "the monitor never took the layout: " << display.dump();
  EXPECT_EQ(display["scale"], c.displayScale) << display.dump();

  TempDir dir;
  const std::string logPath = dir.file("input.jsonl");
  GtkFixture fixture(session, {"--title", "scaled", "--size", "400x300", "--log", logPath});
  const CommandResult tap = runCommand({kSckMjpegProgram, "--control", "--match", "scaled",
                                        "--action", "tap", "--x", "0.25", "--y", "0.75"},
                                       session.environment(), "", Millis(60000));
  ASSERT_TRUE(tap.status.success()) << tap.status.describe() << ": " << tap.err;

  const std::vector<json> events = waitForEvents(logPath, "buttonRelease", 1);
  const std::vector<json> buttons = buttonEvents(events);
  ASSERT_EQ(buttons.size(), 2u) << json(events).dump();
  const auto [w, h] = fixture.size();
  for (const json& e : buttons) {
    EXPECT_NEAR(e["x"].get<double>(), w * 0.25, 1.0) << e.dump();
    EXPECT_NEAR(e["y"].get<double>(), h * 0.75, 1.0) << e.dump();
  }
}

std::string caseName(const ::testing::TestParamInfo<ScaleCase>& param) {
  return param.param.logicalLayout ? "LogicalUnits" : "Pixels";
}

INSTANTIATE_TEST_SUITE_P(Layouts, GnomeScaledMonitor,
                         ::testing::Values(ScaleCase{"logical units", true, 960, 2.0},
                                           ScaleCase{"pixels", false, 1920, 1.0}),
                         caseName);

}  // namespace
}  // namespace orvex::test
