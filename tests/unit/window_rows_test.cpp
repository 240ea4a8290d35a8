#include "sck-mjpeg/window_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fakes/fake_window_sources.h"

namespace orvex::sck {
namespace {

using fakes::captureWindow;
using fakes::serverEntry;

// The same window as both sources describe it, and what each makes of it.
struct SourceCase {
  const char* name;
  std::optional<std::string> app;
  std::optional<std::string> title;
  Rect frame;
  std::optional<WindowRow> visible;  // visibleRows' row, or skipped
  std::optional<WindowRow> listed;   // cgWindowRows' row, or skipped
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class BothSources : public ::testing::TestWithParam<SourceCase> {};

TEST_P(BothSources, BuildRows) {
  const SourceCase& c = GetParam();
  ShareableContent content;
  content.windows.push_back(captureWindow(7, c.app, c.title, c.frame, 4242));
  const std::vector<WindowRow> visible = visibleRows(content);
  if (c.visible) {
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0], *c.visible);
  } else {
    EXPECT_TRUE(visible.empty());
  }

  fakes::FakeWindowServer server;
  server.list = {
      serverEntry(7, 4242, c.app, c.title,
                  WindowServerBounds{c.frame.x, c.frame.y, c.frame.width, c.frame.height})};
  const std::vector<WindowRow> listed = cgWindowRows(server);
  if (c.listed) {
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], *c.listed);
  } else {
    EXPECT_TRUE(listed.empty());
  }
  EXPECT_EQ(server.calls, 1);
}

WindowRow row(std::string app, std::string title, int64_t x, int64_t y, int64_t w, int64_t h) {
  return WindowRow{7, 4242, std::move(app), std::move(title), x, y, w, h};
}

INSTANTIATE_TEST_SUITE_P(
    Windows, BothSources,
    ::testing::Values(
        SourceCase{"named",
                   "Safari",
                   "Start",
                   {10, 20, 800, 600},
                   row("Safari", "Start", 10, 20, 800, 600),
                   row("Safari", "Start", 10, 20, 800, 600)},
        SourceCase{"title_only",
                   std::nullopt,
                   "Notes",
                   {0, 0, 300, 200},
                   WindowRow{7, 0, "", "Notes", 0, 0, 300, 200},  // no owner: pid 0
                   row("", "Notes", 0, 0, 300, 200)},
        SourceCase{"app_only",
                   "Terminal",
                   std::nullopt,
                   {0, 0, 300, 200},
                   row("Terminal", "", 0, 0, 300, 200),
                   row("Terminal", "", 0, 0, 300, 200)},
        SourceCase{
            "empty_texts_count_as_none", "", "", {0, 0, 300, 200}, std::nullopt, std::nullopt},
        SourceCase{
            "no_names", std::nullopt, std::nullopt, {0, 0, 300, 200}, std::nullopt, std::nullopt},
        // 59.6 is below 60 unrounded but rounds to 60.
        SourceCase{"narrow_59_6",
                   "App",
                   "T",
                   {0, 0, 59.6, 400},
                   std::nullopt,
                   row("App", "T", 0, 0, 60, 400)},
        SourceCase{"low_59_6",
                   "App",
                   "T",
                   {0, 0, 400, 59.6},
                   std::nullopt,
                   row("App", "T", 0, 0, 400, 60)},
        SourceCase{"exactly_60",
                   "App",
                   "T",
                   {0, 0, 60, 60},
                   row("App", "T", 0, 0, 60, 60),
                   row("App", "T", 0, 0, 60, 60)},
        SourceCase{"60_by_59", "App", "T", {0, 0, 60, 59}, std::nullopt, std::nullopt},
        SourceCase{"59_4_rounds_down", "App", "T", {0, 0, 59.4, 100}, std::nullopt, std::nullopt},
        // Left of the main display; halves round away from zero.
        SourceCase{"negative_half",
                   "App",
                   "T",
                   {-720.5, -10.5, 330.5, 720.4},
                   row("App", "T", -721, -11, 331, 720),
                   row("App", "T", -721, -11, 331, 720)}),
    [](const ::testing::TestParamInfo<SourceCase>& p) { return std::string(p.param.name); });

TEST(WindowRows, VisibleRowsKeepSnapshotOrderAndDuplicates) {
  ShareableContent content;
  content.windows = {
      captureWindow(3, "Editor", "same", {0, 0, 100, 100}, 11),
      captureWindow(1, std::nullopt, std::nullopt, {0, 0, 500, 500}),  // skipped
      captureWindow(2, "Editor", "same", {5, 5, 100, 100}, 11),
  };
  const auto rows = visibleRows(content);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, 3u);
  EXPECT_EQ(rows[1].id, 2u);
}

TEST(WindowRows, WindowServerEntriesNeedNumberOwnerAndBounds) {
  const WindowServerBounds bounds{10, 20, 300, 200};
  fakes::FakeWindowServer server;
  server.list = {
      serverEntry(1, 10, "NoBounds", "t", std::nullopt),
      serverEntry(std::nullopt, 10, "NoNumber", "t", bounds),
      serverEntry(3, std::nullopt, "NoOwner", "t", bounds),
      serverEntry(4, 10, "NoX", "t", WindowServerBounds{std::nullopt, 20, 300, 200}),
      serverEntry(5, 10, "NoWidth", "t", WindowServerBounds{10, 20, std::nullopt, 200}),
      serverEntry(4294967295u, -5, "Kept", "same", bounds),
      serverEntry(7, 10, "Kept", "same", bounds),
  };
  const auto rows = cgWindowRows(server);
  const std::vector<WindowRow> expected = {
      {4, 10, "NoX", "t", 0, 20, 300, 200},
      {4294967295u, -5, "Kept", "same", 10, 20, 300, 200},
      {7, 10, "Kept", "same", 10, 20, 300, 200},
  };
  EXPECT_EQ(rows, expected);
}

TEST(WindowRows, NoWindowServerListGivesNoRows) {
  fakes::FakeWindowServer server;
  server.list = std::nullopt;
  EXPECT_TRUE(cgWindowRows(server).empty());
  server.list = std::vector<WindowServerEntry>{};
  EXPECT_TRUE(cgWindowRows(server).empty());
}

TEST(WindowRows, JsonHasExactlyTheEightMembers) {
  const WindowRow r{4294967295u, -1, "Caf\xC3\xA9 \"1\"", "a/b", -721, 0, 60, 1440};
  EXPECT_EQ(toJson(toJson(r)),
            "{\"id\":4294967295,\"pid\":-1,\"app\":\"Caf\xC3\xA9 \\\"1\\\"\",\"title\":\"a\\/b\","
            "\"x\":-721,\"y\":0,\"width\":60,\"height\":1440}");
}

}  // namespace
}  // namespace orvex::sck
