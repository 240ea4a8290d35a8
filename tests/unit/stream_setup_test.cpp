#include "sck-mjpeg/stream_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "sck-mjpeg/modes.h"
#include "tests/fakes/fake_capture_service.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_jpeg_encoder.h"
#include "tests/fakes/fake_window_sources.h"
#include "tests/unit/captured_output.h"

namespace orvex::sck {
namespace {

CommandLine commandLine(std::vector<std::string> args) {
  args.insert(args.begin(), "orvex-sck-mjpeg");
  return CommandLine{std::move(args)};
}

TEST(StreamOptions, FallBackAndClampAsDocumented) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<std::string> args;
    int64_t fps;
    double quality;
    double scale;
  };
  const std::vector<Case> cases = {
      {{}, 20, 0.72, 1},
      {{"--fps", "0"}, 0, 0.72, 1},
      {{"--fps=30", "--fps", "10"}, 30, 0.72, 1},
      {{"--fps", "abc"}, 20, 0.72, 1},
      {{"--fps", "12.5"}, 20, 0.72, 1},
      {{"--fps", "+240"}, 240, 0.72, 1},
      {{"--quality", "abc"}, 20, 0.72, 1},
      {{"--quality", "1"}, 20, 1, 1},
      {{"--scale", "5"}, 20, 0.72, 3},
      {{"--scale", "0.5"}, 20, 0.72, 1},
      {{"--scale", "2"}, 20, 0.72, 2},
      {{"--scale", "nan"}, 20, 0.72, 1},
      {{"--scale", "inf"}, 20, 0.72, 3},
      {{"--scale", "-inf"}, 20, 0.72, 1},
      {{"--scale", " 2"}, 20, 0.72, 1},
      {{"--quality", "-inf"}, 20, -inf, 1},
  };
  for (const Case& c : cases) {
    const StreamOptions options = streamOptions(commandLine(c.args));
    const std::string name = c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back();
    EXPECT_EQ(options.fps, c.fps) << name;
    EXPECT_EQ(options.quality, c.quality) << name;
    EXPECT_EQ(options.requestedScale, c.scale) << name;
  }
}

TEST(PlanStream, SizesScalesAndConfiguration) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Rect frame;
    StreamOptions options;
    double pixelScale;
    double captureScale;
    int64_t pw, ph;
    double quality;
    int32_t rate;  // minimum frame interval 1/rate
  };
  const std::vector<Case> cases = {
      {"defaults", {0, 0, 456, 972}, {}, 1, 1, 456, 972, 0.72, 20},
      {"worked example", {100, 80, 330, 720}, {20, 0.72, 2}, 2, 2, 660, 1440, 0.72, 20},
      {"half points round away at scale 2",
       {0, 0, 330.5, 720},
       {20, 0.72, 2},
       2,
       2,
       661,
       1440,
       0.72,
       20},
      {"half points round away at scale 1", {0, 0, 330.5, 720}, {}, 1, 1, 331, 720, 0.72, 20},
      {"the display limits the scale", {0, 0, 200, 200}, {20, 0.72, 3}, 2, 2, 400, 400, 0.72, 20},
      {"a one-to-one display keeps scale 1",
       {0, 0, 200, 200},
       {20, 0.72, 3},
       1,
       1,
       200,
       200,
       0.72,
       20},
      {"a pixel scale below 1 counts as 1",
       {0, 0, 200, 200},
       {20, 0.72, 3},
       0.5,
       1,
       200,
       200,
       0.72,
       20},
      {"small windows get 160 x 120", {0, 0, 100, 50}, {}, 1, 1, 160, 120, 0.72, 20},
      {"only the short side grows", {0, 0, 100, 500}, {}, 1, 1, 160, 500, 0.72, 20},
      {"quality above 0.95", {0, 0, 200, 200}, {20, 1, 1}, 1, 1, 200, 200, 0.95, 20},
      {"quality below 0.2", {0, 0, 200, 200}, {20, 0, 1}, 1, 1, 200, 200, 0.2, 20},
      {"quality not a number", {0, 0, 200, 200}, {20, nan, 1}, 1, 1, 200, 200, 0.2, 20},
      {"fps 0 gives one a second", {0, 0, 200, 200}, {0, 0.72, 1}, 1, 1, 200, 200, 0.72, 1},
      {"negative fps", {0, 0, 200, 200}, {-3, 0.72, 1}, 1, 1, 200, 200, 0.72, 1},
      {"fps 240 gives sixty", {0, 0, 200, 200}, {240, 0.72, 1}, 1, 1, 200, 200, 0.72, 60},
  };
  for (const Case& c : cases) {
    const StreamPlan plan = planStream(c.frame, c.options, c.pixelScale);
    EXPECT_EQ(plan.captureScale, c.captureScale) << c.name;
    EXPECT_EQ(plan.pixelWidth, c.pw) << c.name;
    EXPECT_EQ(plan.pixelHeight, c.ph) << c.name;
    EXPECT_EQ(plan.outputQuality, c.quality) << c.name;
    const StreamConfiguration& config = plan.configuration;
    EXPECT_EQ(config.width, c.pw) << c.name;
    EXPECT_EQ(config.height, c.ph) << c.name;
    EXPECT_EQ(config.minimumFrameInterval.value, 1) << c.name;
    EXPECT_EQ(config.minimumFrameInterval.timescale, c.rate) << c.name;
    EXPECT_EQ(config.queueDepth, 3) << c.name;
    EXPECT_FALSE(config.showsCursor) << c.name;
    EXPECT_TRUE(config.scalesToFit) << c.name;
    EXPECT_FALSE(config.capturesAudio) << c.name;
    EXPECT_EQ(config.pixelFormat, PixelFormat::bgra) << c.name;
    EXPECT_FALSE(config.sourceRect.has_value()) << c.name;
  }
}

TEST(PixelScaleAt, UsesTheFirstDisplayHoldingThePoint) {
  ShareableContent content;
  content.displays = {{1, {0, 0, 1000, 800}},
                      {2, {1000, 0, 800, 600}},
                      {3, {0, 0, 500, 500}},
                      {4, {0, 800, 1000, 800}},
                      {5, {2000, 0, 100, 100}}};
  fakes::FakeDisplays displays;
  displays.modes[1] = {1000, 1000};
  displays.modes[2] = {800, 1600};
  displays.modes[3] = {500, 1500};
  displays.modes[5] = {0, 200};
  struct Case {
    Point point;
    double scale;
  };
  const std::vector<Case> cases = {
      {{500, 400}, 1},   // display 1
      {{100, 100}, 1},   // displays 1 and 3 overlap: the first in order wins
      {{1000, 0}, 2},    // the left edge belongs to display 2
      {{999.5, 0}, 1},   // still display 1
      {{1500, 300}, 2},  // display 2: 1600 pixels over 800 points
      {{500, 900}, 1},   // display 4 has no mode
      {{2050, 50}, 1},   // display 5's mode has no width
      {{-1, 0}, 1},      // on no display
      {{1800, 0}, 1},    // the right edge of display 2 does not belong to it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pixelScaleAt(content, c.point, &displays), c.scale)
        << "(" << c.point.x << ", " << c.point.y << ")";
  }
  EXPECT_EQ(pixelScaleAt(content, {1500, 300}, nullptr), 1);
}

TEST(StatusLines, CapturingAndFrameLines) {
  const CaptureWindow untitled =
      fakes::captureWindow(7, "Simulator", std::nullopt, {-720, 25.5, 456, 972});
  StreamPlan plan = planStream(untitled.frame, {}, 1);
  EXPECT_EQ(capturingLine(untitled, plan), "capturing Simulator  456x972");
  EXPECT_EQ(frameLine(untitled.frame, plan),
            "frame {\"x\":-720.0,\"y\":25.5,\"w\":456.0,\"h\":972.0,\"scale\":1.0,\"pw\":456,"
            "\"ph\":972}");

  const CaptureWindow nameless = fakes::captureWindow(8, std::nullopt, "iPhone", {0, 0, 100, 50});
  EXPECT_EQ(capturingLine(nameless, planStream(nameless.frame, {}, 1)),
            "capturing  iPhone 160x120");

  const Rect worked{100, 80, 330, 720};
  EXPECT_EQ(frameLine(worked, planStream(worked, {20, 0.72, 2}, 2)),
            "frame {\"x\":100.0,\"y\":80.0,\"w\":330.0,\"h\":720.0,\"scale\":2.0,\"pw\":660,"
            "\"ph\":1440}");
  const Rect zero{0, 0, 100, 50};
  EXPECT_EQ(
      frameLine(zero, planStream(zero, {}, 1)),
      "frame {\"x\":0.0,\"y\":0.0,\"w\":100.0,\"h\":50.0,\"scale\":1.0,\"pw\":160,\"ph\":120}");
}

// ---- the whole streaming mode, run in a child process since it never returns

struct StreamingRun {
  fakes::FakeContentSource content;
  fakes::FakeDisplays displays;
  fakes::FakeCaptureService capture;
  fakes::FakeJpegEncoder jpeg;
  fakes::FakeClock clock{100};
  ToolServices services;

  StreamingRun() {
    content.content.displays = {{1, {0, 0, 1280, 800}}};
    content.content.windows = {
        fakes::captureWindow(42, "Simulator", "iPhone 15 Pro", {100, 80, 330, 720}),
        fakes::captureWindow(43, "Terminal", "shell", {0, 0, 600, 400})};
    displays.modes[1] = {1280, 2560};
    services.content = &content;
    services.displays = &displays;
    services.capture = &capture;
    services.jpeg = &jpeg;
    services.clock = &clock;
  }

  testing::CapturedRun run(std::vector<std::string> args, std::optional<uint32_t> id,
                           const std::string& query) {
    return testing::captureInChild([&] {
      runStreamingMode(commandLine(std::move(args)), services, content.content, id, query);
      return 99;  // never reached
    });
  }
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

TEST(StreamingMode, StreamsUntilTheStreamStopsWithAnError) {
  StreamingRun s;
  // At start the fake reports what it was made with, delivers an idle
  // sample and two frames 0.5 s apart on the output's queue, then stops.
  s.capture.script = [&s](fakes::ScriptedCaptureStream& stream) {
    const StreamConfiguration& config = stream.configuration;
    writeStderr("script window " + std::to_string(stream.filter.windowID) + " size " +
                std::to_string(config.width) + "x" + std::to_string(config.height) + " interval " +
                std::to_string(config.minimumFrameInterval.value) + "/" +
                std::to_string(config.minimumFrameInterval.timescale) + " queue " +
                stream.outputQueue->label());
    auto image = std::make_shared<PixelBuffer>();
    auto bytes = std::make_shared<std::vector<uint8_t>>(16);
    image->width = 2;
    image->height = 2;
    image->planeCount = 1;
    image->planes[0] = {bytes->data(), 8, 2, 2};
    image->storage = bytes;
    Sample idle;
    idle.status = FrameStatus::idle;
    Sample frame;
    frame.image = image;
    stream.deliver(idle);
    stream.runOnOutputQueue([&s] { s.clock.advance(0.5); });
    stream.deliver(frame);
    stream.runOnOutputQueue([&s] { s.clock.advance(0.5); });
    stream.deliver(frame);
    stream.runOnOutputQueue(
        [&stream] { stream.stopWithError(PlatformError("X11Capture", 7, "window gone")); });
  };
  s.jpeg.bytes = {0xFF, 0xD8, 0xFF, 0xD9};

  const testing::CapturedRun run = s.run({"--scale", "2", "--fps", "5"}, std::nullopt, "iphone");

  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(lines(run.err),
            (std::vector<std::string>{
                "capturing Simulator iPhone 15 Pro 660x1440",
                "frame {\"x\":100.0,\"y\":80.0,\"w\":330.0,\"h\":720.0,\"scale\":2.0,\"pw\":660,"
                "\"ph\":1440}",
                "script window 42 size 660x1440 interval 1/5 queue OrvexSCKMJPEG.Output",
                "first ScreenCaptureKit frame",
                "sample had no pixel buffer",
                "ScreenCaptureKit stopped: window gone",
            }));
  const std::string part =
      "--orvexframe\r\nContent-Type: image/jpeg\r\nContent-Length: 4\r\n\r\n\xFF\xD8\xFF\xD9\r\n";
  EXPECT_EQ(run.out, part + part);
}

TEST(StreamingMode, SetupFailuresEndWithStatusOne) {
  struct Case {
    const char* name;
    std::optional<PlatformError> makeFailure, addFailure, startFailure;
    std::string query;
    std::vector<std::string> err;
  };
  const std::string capturing = "capturing Simulator iPhone 15 Pro 330x720";
  const std::string frame =
      "frame {\"x\":100.0,\"y\":80.0,\"w\":330.0,\"h\":720.0,\"scale\":1.0,\"pw\":330,\"ph\":720}";
  const PlatformError failure("X11Capture", 3, "the window 42 does not exist");
  const std::vector<Case> cases = {
      {"no window matches",
       {},
       {},
       {},
       "nothing like this",
       {"No matching window for query: nothing like this"}},
      {"the stream cannot be made", failure, {}, {}, "iPhone", {failure.description()}},
      {"the output cannot be added", {}, failure, {}, "iPhone", {failure.description()}},
      {"capture does not start",
       {},
       {},
       failure,
       "iPhone",
       {capturing, frame, failure.description()}},
  };
  for (const Case& c : cases) {
    StreamingRun s;
    s.capture.makeFailure = c.makeFailure;
    s.capture.addFailure = c.addFailure;
    s.capture.startFailure = c.startFailure;
    const testing::CapturedRun run = s.run({}, std::nullopt, c.query);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(lines(run.err), c.err) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
  }
}

TEST(StreamDelegate, ReportsTheStopAndExitsWithStatusTwo) {
  const testing::CapturedRun run = testing::captureInChild([] {
    StreamDelegate delegate;
    fakes::ScriptedCaptureStream stream({}, {}, delegate);
    delegate.didStopWithError(
        stream, PlatformError("X11Capture", 8, "the connection to the X display was lost"));
    return 99;  // never reached
  });
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "ScreenCaptureKit stopped: the connection to the X display was lost\n");
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace orvex::sck
