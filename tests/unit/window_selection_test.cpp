#include "sck-mjpeg/window_selection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sck-mjpeg/tool_error.h"
#include "tests/fakes/fake_window_sources.h"

namespace orvex::sck {
namespace {

WindowRow named(uint32_t id, std::string app, std::string title, int64_t width = 400,
                int64_t height = 800) {
  return WindowRow{id, 100, std::move(app), std::move(title), 0, 0, width, height};
}

struct ScoreCase {
  const char* name;
  std::string app;
  std::string title;
  std::string query;
  int64_t expected;
};

void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.name; }

class Score : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(Score, FollowsTheRules) {
  const ScoreCase& c = GetParam();
  EXPECT_EQ(scoreWindow(named(1, c.app, c.title), c.query), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Worked, Score,
    ::testing::Values(
        ScoreCase{"mirroring_app_default_query", "iPhone Mirroring", "iPhone Mirroring", "iPhone",
                  245},  // contains twice, generic device query twice
        ScoreCase{"browser_tab_default_query", "Safari", "iPhone 16 Pro review", "iPhone", 105},
        ScoreCase{"mirroring_query_on_mirroring_app", "iPhone Mirroring", "iPhone Mirroring",
                  "iPhone Mirroring", 490},
        ScoreCase{"mirroring_query_elsewhere", "Safari", "iPhone Mirroring tips",
                  "iPhone Mirroring", -100},
        ScoreCase{"mirroring_query_any_white_space", "iPhone Mirroring", "", "iphone\t  mirroring",
                  160},  // neither equals nor contains the query
        ScoreCase{"simulator_query_on_simulator", "Simulator", "iPhone 16 Pro", "simulator", 240},
        ScoreCase{"simulator_query_on_mirroring_app", "iPhone Mirroring", "iPhone Mirroring",
                  "simulator", -100},
        ScoreCase{"simulator_in_title", "Xcode", "Simulator log", "iOS Simulator", 35},
        ScoreCase{"host_terminal_penalised", "OrvexTerm", "iphone notes", "iPhone", 5},
        ScoreCase{"continuity_bundle_is_mirroring", "com.apple.ScreenContinuity", "", "iPhone", 80},
        ScoreCase{"continuity_query", "ScreenContinuity", "", "screencontinuity", 320},
        // Spaced generic query: the trimmed text is generic, the spaced text
        // is the needle.
        ScoreCase{"spaced_generic_query", "iPhone Mirroring", "iPhone Mirroring", " iphone ", 115},
        ScoreCase{"spaced_generic_query_inside_title", "Notes", "my iphone here", " iphone ", 105},
        ScoreCase{"generic_with_slash", "Viewer", "iPhone", "iphone/ipad", 35},
        ScoreCase{"upper_case_query", "iphone", "", "IPHONE", 160},
        ScoreCase{"canonically_equal_title", "Finder", "cafe\xCC\x81", "caf\xC3\xA9", 170},
        // Empty query: only equality with an empty name can score.
        ScoreCase{"empty_query_both_empty", "", "", "", 200},
        ScoreCase{"empty_query_title_empty", "App", "", "", 100},
        ScoreCase{"empty_query_terminal", "OrvexTerm", "", "", 0},
        ScoreCase{"empty_query_named", "App", "Title", "", 0},
        ScoreCase{"unrelated", "Mail", "Inbox", "iPhone", 0}),
    [](const ::testing::TestParamInfo<ScoreCase>& p) { return std::string(p.param.name); });

struct SelectionCase {
  const char* name;
  std::vector<WindowRow> rows;
  std::optional<uint32_t> id;
  std::string query;
  uint32_t expectedID;
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class Selection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(Selection, ChoosesTheRow) {
  const SelectionCase& c = GetParam();
  const WindowRow chosen = findWindowRow(c.rows, c.id, c.query);
  EXPECT_EQ(chosen.id, c.expectedID);
}

const WindowRow kMirror = named(1, "iPhone Mirroring", "iPhone Mirroring");
const WindowRow kSafari = named(2, "Safari", "iPhone 16 Pro review");
const WindowRow kTerminal = named(3, "OrvexTerm", "iphone notes");

INSTANTIATE_TEST_SUITE_P(
    Rows, Selection,
    ::testing::Values(
        SelectionCase{
            "mirroring_window_wins", {kSafari, kMirror, kTerminal}, std::nullopt, "iPhone", 1},
        SelectionCase{
            "penalised_terminal_still_a_candidate", {kTerminal}, std::nullopt, "iPhone", 3},
        SelectionCase{"larger_area_breaks_score_tie",
                      {named(10, "A", "iPhone a", 800, 600), named(11, "B", "iPhone b", 1200, 800)},
                      std::nullopt,
                      "iPhone",
                      11},
        SelectionCase{"earlier_row_breaks_full_tie",
                      {named(21, "A", "iPhone a", 800, 600), named(20, "B", "iPhone b", 600, 800)},
                      std::nullopt,
                      "iPhone",
                      21},
        SelectionCase{"score_beats_area",
                      {named(30, "A", "iPhone a", 4000, 4000), kMirror},
                      std::nullopt,
                      "iPhone",
                      1},
        // An identifier that exists wins whatever its score.
        SelectionCase{
            "identifier_despite_rejection", {kMirror, kSafari}, 2u, "iPhone Mirroring", 2},
        SelectionCase{"unknown_identifier_falls_back", {kSafari, kMirror}, 999u, "iPhone", 1}),
    [](const ::testing::TestParamInfo<SelectionCase>& p) { return std::string(p.param.name); });

TEST(Selection, DuplicateIdentifierGivesTheFirstRow) {
  const std::vector<WindowRow> rows = {named(5, "A", "a"), named(5, "B", "b")};
  EXPECT_EQ(findWindowRow(rows, 5u, "zzz").app, "A");
}

void expectToolError(const std::function<void()>& body, int64_t code, const std::string& message) {
  try {
    body();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const ToolError& error) {
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(std::string(error.what()), message);
  }
}

TEST(Selection, NoCandidateFailsWithTheQueryAsGiven) {
  const std::vector<WindowRow> rows = {named(1, "Mail", "Inbox"), kTerminal};
  expectToolError([&] { findWindowRow(rows, std::nullopt, "  My PHONE "); }, 2,
                  "No matching window for query:   My PHONE ");
  expectToolError([&] { findWindowRow(rows, 77u, ""); }, 2, "No matching window for query: ");
  expectToolError([&] { findWindowRow({}, std::nullopt, "iPhone"); }, 2,
                  "No matching window for query: iPhone");
}

ShareableContent snapshot() {
  ShareableContent content;
  content.windows = {
      // Too small for visibleRows, but the best name for the query.
      fakes::captureWindow(40, "iPhone Mirroring", "iPhone Mirroring", {0, 0, 59, 59}),
      fakes::captureWindow(41, "Safari", "iPhone 16 Pro review", {0, 0, 800, 600}),
      fakes::captureWindow(42, std::nullopt, std::nullopt, {0, 0, 900, 900}),
  };
  return content;
}

TEST(FindWindow, IdentifierLooksAtEveryWindowOfTheSnapshot) {
  const ShareableContent content = snapshot();
  EXPECT_EQ(findWindow(content, 40u, "nothing").windowID, 40u);
  EXPECT_EQ(findWindow(content, 42u, "nothing").windowID, 42u);
}

TEST(FindWindow, QueryChoosesAmongVisibleRowsOnly) {
  const ShareableContent content = snapshot();
  const CaptureWindow chosen = findWindow(content, std::nullopt, "iPhone");
  EXPECT_EQ(chosen.windowID, 41u);
  EXPECT_EQ(chosen.title, "iPhone 16 Pro review");
  EXPECT_EQ(findWindow(content, 12345u, "iPhone").windowID, 41u);
  expectToolError([&] { findWindow(content, std::nullopt, "iPhone Mirroring"); }, 2,
                  "No matching window for query: iPhone Mirroring");
}

TEST(FindWindow, ChosenRowWithoutItsWindowFails) {
  const ShareableContent content = snapshot();
  EXPECT_EQ(matchedWindow(content, 41u).windowID, 41u);
  expectToolError([&] { matchedWindow(content, 43u); }, 3, "Matched window disappeared");
}

}  // namespace
}  // namespace orvex::sck
