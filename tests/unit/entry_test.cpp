#include "sck-mjpeg/entry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/version.h"
#include "sck-mjpeg/option_table.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_window_sources.h"
#include "tests/unit/captured_output.h"

namespace orvex::sck {
namespace {

CommandLine commandLine(std::vector<std::string> args) {
  args.insert(args.begin(), "orvex-sck-mjpeg");
  return CommandLine{std::move(args)};
}

// Streaming needs a capture service and an encoder before it chooses its
// window; the tests here never get past the choice.
class UnusedCapture final : public CaptureService {
 public:
  std::unique_ptr<CaptureStream> makeStream(const ContentFilter&, const StreamConfiguration&,
                                            StreamDelegate&) override {
    throw PlatformError("test", 1, "stream requested");
  }
};

class UnusedEncoder final : public JpegEncoder {
 public:
  bool encode(const PixelBuffer&, double, std::vector<uint8_t>&) override { return false; }
};

class Entry : public ::testing::Test {
 protected:
  Entry() {
    services.content = &content;
    services.windowServer = &windowServer;
    services.displays = &displays;
    services.capture = &capture;
    services.jpeg = &jpeg;
    services.clock = &clock;
  }

  orvex::testing::CapturedRun run(std::vector<std::string> args) {
    const CommandLine line = commandLine(std::move(args));
    return orvex::testing::captureOutput([&] { return runEntry(line, services); });
  }

  // For the modes, which may end the process themselves.
  orvex::testing::CapturedRun runInChild(std::vector<std::string> args) {
    const CommandLine line = commandLine(std::move(args));
    return orvex::testing::captureInChild([&] { return runEntry(line, services); });
  }

  fakes::FakeContentSource content;
  fakes::FakeWindowServer windowServer;
  fakes::FakeDisplays displays;
  UnusedCapture capture;
  UnusedEncoder jpeg;
  fakes::FakeClock clock;
  ToolServices services;
};

TEST_F(Entry, ListPrintsEveryVisibleRowAsOneLine) {
  content.content.windows = {
      fakes::captureWindow(41, "Safari", "a/b", {-720.5, 0, 800, 600}, 12),
      fakes::captureWindow(42, "Tiny", "t", {0, 0, 59.6, 400}),
      fakes::captureWindow(43, std::nullopt, "Notes", {0, 0, 60, 60}),
  };
  const std::string expected =
      R"([{"id":41,"pid":12,"app":"Safari","title":"a\/b","x":-721,"y":0,"width":800,"height":600},)"
      R"({"id":43,"pid":0,"app":"","title":"Notes","x":0,"y":0,"width":60,"height":60}])"
      "\n";
  // Selection options and other modes' options do not touch the listing.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--list"},
           {"--list", "--match", "Safari", "--window-id", "43"},
           {"--fps", "abc", "--x", "abc", "--verbose", "--list"}}) {
    content.requests.clear();
    const auto result = run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(content.requests.size(), 1u);
    EXPECT_FALSE(content.requests[0].excludingDesktopWindows);
    EXPECT_TRUE(content.requests[0].onScreenWindowsOnly);
  }
  EXPECT_EQ(windowServer.calls, 0);
}

TEST_F(Entry, ListWithNothingQualifyingPrintsEmptyArray) {
  content.content.windows = {fakes::captureWindow(1, std::nullopt, std::nullopt, {0, 0, 900, 900})};
  const auto result = run({"--list"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "[]\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(Entry, HelpAndVersionAnswerWhenAlone) {
  for (const char* flag : {"--help", "-h"}) {
    const auto result = run({flag});
    EXPECT_EQ(result.status, 0) << flag;
    EXPECT_EQ(result.out, helpText()) << flag;
    EXPECT_EQ(result.err, "") << flag;
  }
  const auto version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("orvex-sck-mjpeg ") + projectVersion() + "\n");
  EXPECT_EQ(version.err, "");
  // Neither takes a snapshot or reads the window list.
  EXPECT_TRUE(content.requests.empty());
  EXPECT_EQ(windowServer.calls, 0);
}

TEST_F(Entry, HelpBesideOtherArgumentsIsIgnored) {
  content.content.windows = {fakes::captureWindow(41, "Safari", "Start", {0, 0, 800, 600}, 12)};
  const auto result = run({"--list", "--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.rfind("[{\"id\":41,", 0), 0u) << result.out;
}

TEST_F(Entry, ControlFailsWithTheDisplaysOwnDescriptionWhenItCannotBeReached) {
  windowServer.unreachable = PlatformError("X11", 2, "cannot open X display \":99\"");
  const auto result = runInChild({"--control", "--match", "xterm"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "cannot open X display \":99\"\n");
  EXPECT_EQ(windowServer.calls, 0);
}

TEST_F(Entry, SnapshotFailureIsOneLineAndStatusOne) {
  content.failure = PlatformError("X11", 1, "Cannot open display \":99\": no X server answers");
  for (const auto& args : std::vector<std::vector<std::string>>{{"--list"}, {}}) {
    const auto result = run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Cannot open display \":99\": no X server answers\n");
  }
}

// The control and streaming modes are reached through the same entry; they
// may end their runs themselves, so these run in a child process. With no
// window to pick, each ends with the selection's message on standard error
// and status 1, and never prints the listing.
struct ModeCase {
  const char* name;
  std::vector<std::string> args;
  bool control;
  std::string message;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class EntryModes : public Entry, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(EntryModes, DispatchesByPrecedence) {
  const ModeCase& c = GetParam();
  content.content.windows = {fakes::captureWindow(9, "Mail", "Inbox", {0, 0, 800, 600})};
  windowServer.list = std::vector<WindowServerEntry>{};
  if (c.control) {
    // Control works from the window-server list; a snapshot would be a bug.
    content.failure = PlatformError("test", 1, "snapshot requested");
  }
  const auto result = runInChild(c.args);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, c.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EntryModes,
    ::testing::Values(
        ModeCase{"control_wins_over_list",
                 {"--list", "--control"},
                 true,
                 "No matching window for query: iPhone"},
        ModeCase{"control_reads_query_and_ignores_bad_id",
                 {"--control", "--match=Foo", "--window-id", "4294967296"},
                 true,
                 "No matching window for query: Foo"},
        ModeCase{"streaming_without_flags", {}, false, "No matching window for query: iPhone"},
        ModeCase{"list_needs_the_exact_flag",
                 {"--list=1", "--match", "Bar"},
                 false,
                 "No matching window for query: Bar"},
        ModeCase{"help_as_a_value_is_the_query",
                 {"--match", "--help"},
                 false,
                 "No matching window for query: --help"},
        ModeCase{"version_beside_control_is_ignored",
                 {"--version", "--control", "--match", "-h"},
                 true,
                 "No matching window for query: -h"},
        ModeCase{"query_as_last_argument_is_default",
                 {"--window-id", "abc", "--match"},
                 false,
                 "No matching window for query: iPhone"}),
    [](const ::testing::TestParamInfo<ModeCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace orvex::sck
