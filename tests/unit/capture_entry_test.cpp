#include "orvex-capture/capture_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/version.h"
#include "orvex-capture/capture_option_table.h"
#include "orvex-capture/status_lines.h"
#include "tests/fakes/fake_movie_writer.h"
#include "tests/fakes/fake_window_sources.h"
#include "tests/fakes/status_capture.h"

namespace orvex::capture {
namespace {

std::string line(const JsonObject& object) {
  return statusLineText(object).value_or("(not encodable)");
}

TEST(ListLine, ListsEveryDisplayAndTheRecordableWindowsOfApplications) {
  ShareableContent s;
  s.displays = {{7, Rect{0, 0, 1280, 800}}, {9, Rect{1280, 0, 640, 480}}};
  CaptureWindow normal = fakes::captureWindow(11, "Fixture", std::nullopt, Rect{1, 2, 80, 60}, 42);
  CaptureWindow narrow = fakes::captureWindow(12, "Fixture", "narrow", Rect{0, 0, 79, 60}, 42);
  CaptureWindow dock = fakes::captureWindow(13, "Fixture", "dock", Rect{0, 0, 500, 60}, 42);
  dock.windowLayer = 1;
  CaptureWindow orphan = fakes::captureWindow(14, std::nullopt, "orphan", Rect{0, 0, 500, 500});
  CaptureWindow hidden = fakes::captureWindow(15, "Fixture", "a/b", Rect{5, 6, 300, 200}, 42);
  hidden.isOnScreen = false;
  s.windows = {normal, narrow, dock, orphan, hidden};
  fakes::FakeDisplays displays;
  displays.mainDisplay = 9;

  EXPECT_EQ(
      line(listLine(s, displays)),
      "{\"displays\":[{\"h\":800,\"id\":7,\"main\":false,\"scale\":1,\"w\":1280,\"x\":0,\"y\":0},"
      "{\"h\":480,\"id\":9,\"main\":true,\"scale\":1,\"w\":640,\"x\":1280,\"y\":0}],\"event\":"
      "\"list\","
      "\"windows\":[{\"app\":\"Fixture\",\"bundle\":\"fixture\",\"h\":60,\"id\":11,\"onScreen\":"
      "true,"
      "\"pid\":42,\"title\":\"\",\"w\":80,\"x\":1,\"y\":2},{\"app\":\"Fixture\",\"bundle\":"
      "\"fixture\","
      "\"h\":200,\"id\":15,\"onScreen\":false,\"pid\":42,\"title\":\"a\\/"
      "b\",\"w\":300,\"x\":5,\"y\":6}]}\n");
}

TEST(StartedLine, NamesTheWindowOrTheDisplay) {
  RecordingPlan plan{"/tmp/a.mp4", 30, VideoCodec::hevc, 1, 640, 480, true, false};
  Target display;
  display.captureRect = Rect{0, 0, 640, 480};
  display.displayID = 5;
  EXPECT_EQ(line(startedLine(display, plan)),
            "{\"audio\":true,\"codec\":\"hevc\",\"display\":5,\"event\":\"started\",\"file\":\"\\/"
            "tmp\\/a.mp4\","
            "\"fps\":30,\"height\":480,\"mic\":false,\"rect\":{\"h\":480,\"w\":640,\"x\":0,\"y\":0}"
            ",\"scale\":1,"
            "\"width\":640}\n");

  Target window;
  window.captureRect = Rect{10, 20, 640, 480};
  window.window = fakes::captureWindow(77, std::nullopt, std::nullopt, Rect{10, 20, 640, 480});
  plan.codec = VideoCodec::h264;
  plan.scale = 0.5;
  EXPECT_EQ(
      line(startedLine(window, plan)),
      "{\"audio\":true,\"codec\":\"h264\",\"event\":\"started\",\"file\":\"\\/tmp\\/"
      "a.mp4\",\"fps\":30,"
      "\"height\":480,\"mic\":false,\"rect\":{\"h\":480,\"w\":640,\"x\":10,\"y\":20},\"scale\":0.5,"
      "\"width\":640,\"window\":{\"app\":\"\",\"id\":77,\"title\":\"\"}}\n");
}

TEST(StreamConfiguration, AsksForNv12Bt709AtTheFrameRateWithTheSourceRectangle) {
  Target target;
  target.sourceRect = Rect{40, 10, 740, 560};
  RecordingPlan plan{"x.mp4", 24, VideoCodec::h264, 1, 740, 560, false, true};
  StreamConfiguration c = streamConfiguration(target, plan);
  EXPECT_EQ(c.width, 740);
  EXPECT_EQ(c.height, 560);
  EXPECT_EQ(c.sourceRect, target.sourceRect);
  EXPECT_EQ(c.minimumFrameInterval.value, 1);
  EXPECT_EQ(c.minimumFrameInterval.timescale, 24);
  EXPECT_EQ(c.queueDepth, 6);
  EXPECT_FALSE(c.showsCursor);
  EXPECT_EQ(c.pixelFormat, PixelFormat::nv12VideoRange);
  EXPECT_EQ(c.colorMatrix, ColorMatrix::itu709);
  EXPECT_TRUE(c.scalesToFit);
  EXPECT_TRUE(c.ignoreShadowsSingleWindow);
  EXPECT_FALSE(c.capturesAudio);
  EXPECT_TRUE(c.captureMicrophone);

  plan.systemAudio = true;
  target.sourceRect.reset();
  StreamConfiguration withAudio = streamConfiguration(target, plan);
  EXPECT_FALSE(withAudio.sourceRect);
  EXPECT_TRUE(withAudio.capturesAudio);
  EXPECT_EQ(withAudio.sampleRate, 48000);
  EXPECT_EQ(withAudio.channelCount, 2);
  EXPECT_TRUE(withAudio.excludesCurrentProcessAudio);
}

// Help and version end the run before any service is touched: the empty
// services here would crash anything that reached further.
TEST(RecorderEntry, HelpAndVersionAnswerWhenAlone) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"orvex-capture", "--help"}, helpText()},
      {{"orvex-capture", "-h"}, helpText()},
      {{"orvex-capture", "--version"}, std::string("orvex-capture ") + projectVersion() + "\n"},
  };
  for (const Case& c : cases) {
    fakes::StatusCapture status;
    try {
      runRecorder(CommandLine{c.args}, CaptureServices{});
      ADD_FAILURE() << c.args[1] << " returned";
    } catch (const fakes::ExitCalled& exit) {
      EXPECT_EQ(exit.status, 0) << c.args[1];
    }
    EXPECT_EQ(status.lines(), std::vector<std::string>{c.expected}) << c.args[1];
  }
}

TEST(RecorderEntry, HelpBesideOtherArgumentsIsIgnored) {
  // Not alone, "--help" is no request for help: the run goes on to the
  // snapshot, whose failure is then the one line.
  fakes::FakeContentSource content;
  content.failure =
      PlatformError("X11", 1, "no X display: the DISPLAY environment variable is not set");
  CaptureServices services;
  services.content = &content;
  fakes::StatusCapture status;
  try {
    runRecorder(CommandLine{{"orvex-capture", "--list", "--help"}}, services);
    ADD_FAILURE() << "returned";
  } catch (const fakes::ExitCalled& exit) {
    EXPECT_EQ(exit.status, 1);
  }
  EXPECT_EQ(status.lines(),
            std::vector<std::string>{"{\"error\":\"no X display: the DISPLAY environment variable "
                                     "is not set\",\"event\":\"error\"}\n"});
}

TEST(RecorderEntry, PermissionWordsLeadOnlyWhenAPermissionIsTheCause) {
  fakes::FakeContentSource content;
  content.failure = PlatformError::permissionDenied("ScreenCast", 1, "the desktop refused");
  CaptureServices services;
  services.content = &content;
  fakes::StatusCapture status;
  EXPECT_THROW(runRecorder(CommandLine{{"orvex-capture", "--list"}}, services), fakes::ExitCalled);
  ASSERT_EQ(status.parsed().size(), 1u);
  EXPECT_EQ(status.parsed()[0]["error"],
            "screen recording permission is needed (System Settings \u2192 Privacy & Security "
            "\u2192 Screen Recording): the desktop refused");
}

// Where the desktop's streams cannot leave applications out, a display or
// area recording that asks for it ends at start, before any file is made;
// a window recording is not concerned and goes on to its writer.
TEST(RecorderEntry, ExcludingApplicationsFailsAtStartWhereTheDesktopCannot) {
  struct Case {
    std::vector<std::string> target;
    bool refused;
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{"--area", "10,10,200,100"}, true},
      {{"--window-id", "7"}, false},
  };
  for (const Case& c : cases) {
    fakes::FakeContentSource content;
    content.content.displays = {{1, Rect{0, 0, 1920, 1080}}};
    content.content.windows = {fakes::captureWindow(7, "Notes", "Notes", {100, 100, 400, 300}, 42)};
    content.content.applications = {RunningApplication{42, "Notes", "notes"}};
    fakes::FakeDisplays displays;
    fakes::FakeMovieWriterFactory writers;
    writers.state->makeFailure = PlatformError("fake", 1, "no writer here");
    CaptureServices services;
    services.content = &content;
    services.displays = &displays;
    services.writers = &writers;
    services.canExcludeApplications = false;
    std::vector<std::string> args = {"orvex-capture", "--exclude-pid", "42", "--out", "/tmp/x.mp4"};
    args.insert(args.end(), c.target.begin(), c.target.end());
    fakes::StatusCapture status;
    EXPECT_THROW(runRecorder(CommandLine{args}, services), fakes::ExitCalled);
    ASSERT_EQ(status.parsed().size(), 1u);
    EXPECT_EQ(
        status.parsed()[0]["error"],
        c.refused ? "excluding applications is not available on this desktop" : "no writer here");
    EXPECT_EQ(writers.state->createdPaths.empty(), c.refused);
  }
}

}  // namespace
}  // namespace orvex::capture
