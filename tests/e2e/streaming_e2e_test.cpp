// Streaming end to end: the real orvex-sck-mjpeg on an Xvfb of the test's
// own, with fixture windows, read back by libjpeg-turbo and by ffmpeg.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/environment.h"
#include "tests/harness/fixture_process.h"
#include "tests/harness/mjpeg_parts.h"
#include "tests/harness/programs.h"
#include "tests/harness/x_tools.h"
#include "tests/harness/xvfb_server.h"

namespace orvex::test {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The window's colour within what JPEG at the default quality changes.
bool near(const Rgb& c, uint32_t rgb) { return test::near(c, rgbOf(rgb), kJpegTolerance); }

// The "frame {...}" line as JSON.
nlohmann::json frameLineJson(const std::string& line) {
  if (line.rfind("frame ", 0) != 0) return nullptr;
  return nlohmann::json::parse(line.substr(6), nullptr, false);
}

// orvex-sck-mjpeg streaming into files.
class Stream {
 public:
  Stream(const XvfbServer& server, const std::vector<std::string>& args) {
    ChildOptions options;
    options.argv = {kSckMjpegProgram};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = server.environment();
    options.stdoutFile = dir_.file("out");
    options.stderrFile = dir_.file("err");
    started_ = Clock::now();
    process_ = std::make_unique<ChildProcess>(options);
  }

  std::string out() const { return readFile(dir_.file("out")); }
  std::string err() const { return readFile(dir_.file("err")); }
  ChildProcess& process() { return *process_; }
  Seconds elapsed() const { return Clock::now() - started_; }

  // Waits until standard error holds the text; false when the process ended
  // or the time ran out first.
  bool waitForErr(const std::string& text, Millis timeout = Millis(20000)) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (err().find(text) != std::string::npos) return true;
      if (!process_->running()) return err().find(text) != std::string::npos;
      std::this_thread::sleep_for(Millis(20));
    }
    return false;
  }

  // Stops the stream; returns how long it ran.
  Seconds stop() {
    process_->stop();
    return elapsed();
  }

 private:
  TempDir dir_;
  Clock::time_point started_;
  std::unique_ptr<ChildProcess> process_;
};

std::string id(unsigned long window) { return std::to_string(window); }

// One server per test, with or without openbox.
class StreamingTest : public ::testing::TestWithParam<bool> {
 protected:
  StreamingTest() {
    if (GetParam()) openbox_ = std::make_unique<OpenboxSession>(server_);
  }
  bool managed() const { return GetParam(); }

  XvfbServer server_;
  std::unique_ptr<OpenboxSession> openbox_;
};

INSTANTIATE_TEST_SUITE_P(WindowManager, StreamingTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? std::string("openbox") : std::string("bare");
                         });

TEST_P(StreamingTest, StreamsAnAnimatedWindowAsFramedJpegParts) {
  // The background animates; a green block around the centre stays.
  Fixture fixture(server_, {"--title", "iPhone 15 Pro", "--class", "sim,Simulator", "--geometry",
                            "320x240+40+50", "--color", "202020", "--animate", "--mark",
                            "00ff00,60,40,200,160"});
  Stream stream(server_, {"--window-id", id(fixture.window()), "--fps", "10"});
  ASSERT_TRUE(stream.waitForErr("first ScreenCaptureKit frame")) << stream.err();
  std::this_thread::sleep_for(Millis(2000));
  const double seconds = stream.stop().count();

  const std::vector<std::string> err = splitLines(stream.err());
  ASSERT_GE(err.size(), 3u) << stream.err();
  const ToolRect frame = toolOuterFrame(server_, fixture.window());
  EXPECT_EQ(err[0], "capturing Simulator iPhone 15 Pro " + std::to_string(frame.width) + "x" +
                        std::to_string(frame.height));
  const nlohmann::json line = frameLineJson(err[1]);
  ASSERT_TRUE(line.is_object()) << err[1];
  EXPECT_EQ(line["x"], frame.x);
  EXPECT_EQ(line["y"], frame.y);
  EXPECT_EQ(line["w"], frame.width);
  EXPECT_EQ(line["scale"], 1.0);
  EXPECT_EQ(err[2], "first ScreenCaptureKit frame");
  const int pw = line["pw"];
  const int ph = line["ph"];
  EXPECT_EQ(pw, frame.width);
  EXPECT_EQ(ph, frame.height);

  const PartStream parts = parseParts(stream.out());
  EXPECT_EQ(parts.error, "");
  EXPECT_GE(parts.jpegs.size(), 3u);
  EXPECT_LE(static_cast<double>(parts.jpegs.size()), 10 * seconds + 1)
      << "more parts than the rate allows over " << seconds << " s";
  for (size_t i = 0; i < parts.jpegs.size(); ++i) {
    const std::optional<DecodedImage> image = decodeJpeg(parts.jpegs[i]);
    ASSERT_TRUE(image.has_value()) << "part " << i << " is not a JPEG";
    EXPECT_EQ(image->width, pw) << "part " << i;
    EXPECT_EQ(image->height, ph) << "part " << i;
    EXPECT_TRUE(near(image->centre(), 0x00ff00)) << "part " << i << ": " << image->centre();
  }
}

TEST_P(StreamingTest, ACoveredWindowStillShowsItsOwnPixels) {
  Fixture target(server_,
                 {"--title", "Target", "--geometry", "300x200+100+100", "--color", "ff0000"});
  Fixture cover(server_, {"--title", "Cover", "--geometry", "500x400+50+50", "--color", "0000ff"});
  // The screen itself shows the cover over the target's centre.
  const ToolRect frame = toolOuterFrame(server_, target.window());
  const CommandResult screen =
      runTool(server_, {"ffmpeg", "-v", "error", "-f", "x11grab", "-video_size", "1x1", "-i",
                        server_.displayName() + "+" + std::to_string(frame.x + frame.width / 2) +
                            "," + std::to_string(frame.y + frame.height / 2),
                        "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
  ASSERT_EQ(screen.out.size(), 3u) << screen.err;
  EXPECT_TRUE(near({static_cast<uint8_t>(screen.out[0]), static_cast<uint8_t>(screen.out[1]),
                    static_cast<uint8_t>(screen.out[2])},
                   0x0000ff));

  Stream stream(server_, {"--window-id", id(target.window()), "--fps", "10"});
  ASSERT_TRUE(stream.waitForErr("first ScreenCaptureKit frame")) << stream.err();
  std::this_thread::sleep_for(Millis(300));
  stream.stop();
  const PartStream parts = parseParts(stream.out());
  ASSERT_FALSE(parts.jpegs.empty()) << stream.err();
  const std::optional<DecodedImage> image = decodeJpeg(parts.jpegs.front());
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, frame.width);
  EXPECT_TRUE(near(image->centre(), 0xff0000)) << image->centre();
}

TEST_P(StreamingTest, AStaticWindowGivesOneFrameAndThenIdles) {
  Fixture fixture(server_,
                  {"--title", "Still", "--geometry", "200x150+10+10", "--color", "ffff00"});
  Stream stream(server_, {"--window-id", id(fixture.window()), "--fps", "30"});
  // The idle sample that follows the first frame carries no picture.
  ASSERT_TRUE(stream.waitForErr("sample had no pixel buffer")) << stream.err();
  std::this_thread::sleep_for(Millis(1000));
  stream.stop();
  const PartStream parts = parseParts(stream.out());
  EXPECT_EQ(parts.error, "");
  EXPECT_EQ(parts.jpegs.size(), 1u) << "an unchanged window is grabbed and encoded once";
}

TEST_P(StreamingTest, ADestroyedWindowStopsTheStreamWithStatusTwo) {
  auto fixture = std::make_unique<Fixture>(
      server_, std::vector<std::string>{"--title", "Short lived", "--animate"});
  const std::string window = id(fixture->window());
  Stream stream(server_, {"--window-id", window});
  ASSERT_TRUE(stream.waitForErr("first ScreenCaptureKit frame")) << stream.err();
  fixture.reset();  // destroys its window and exits

  const std::optional<ExitStatus> status = stream.process().waitFor(Millis(10000));
  ASSERT_TRUE(status.has_value()) << "the stream went on without its window";
  EXPECT_TRUE(status->exited) << status->describe();
  EXPECT_EQ(status->code, 2);
  const std::vector<std::string> err = splitLines(stream.err());
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(),
            "ScreenCaptureKit stopped: the captured window " + window + " was destroyed");
}

TEST_P(StreamingTest, AResizedWindowIsScaledToFitTheConfiguredSize) {
  Fixture fixture(server_,
                  {"--title", "Stretchy", "--geometry", "300x200+0+0", "--color", "ff0000"});
  const std::string window = id(fixture.window());
  Stream stream(server_, {"--window-id", window, "--fps", "10"});
  ASSERT_TRUE(stream.waitForErr("first ScreenCaptureKit frame")) << stream.err();
  const nlohmann::json line = frameLineJson(splitLines(stream.err()).at(1));
  const int pw = line["pw"], ph = line["ph"];
  ASSERT_TRUE(runTool(server_, {"xdotool", "windowsize", window, "100", "200"}).status.success());

  // The narrower window keeps its aspect in the same output: full height,
  // centred, black at both sides.
  std::optional<DecodedImage> last;
  const auto deadline = Clock::now() + Millis(10000);
  while (Clock::now() < deadline) {
    const PartStream parts = parseParts(stream.out());
    if (!parts.jpegs.empty()) last = decodeJpeg(parts.jpegs.back());
    if (last && near(last->at(4, ph / 2), 0x000000)) break;
    std::this_thread::sleep_for(Millis(50));
  }
  stream.stop();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->width, pw);
  EXPECT_EQ(last->height, ph);
  EXPECT_TRUE(near(last->at(4, ph / 2), 0x000000)) << last->at(4, ph / 2);
  EXPECT_TRUE(near(last->at(pw - 5, ph / 2), 0x000000)) << last->at(pw - 5, ph / 2);
  EXPECT_TRUE(near(last->centre(), 0xff0000)) << last->centre();
}

TEST(Streaming, WithoutSharedMemoryFramesComeThroughTheSocket) {
  XvfbOptions options;
  options.disabledExtensions = {"MIT-SHM"};
  XvfbServer server(options);
  Fixture fixture(server, {"--title", "Remote-like", "--geometry", "200x120+0+0", "--color",
                           "00ff00", "--animate", "--mark", "0000ff,50,30,100,60"});
  Stream stream(server, {"--window-id", id(fixture.window()), "--fps", "10"});
  ASSERT_TRUE(stream.waitForErr("first ScreenCaptureKit frame")) << stream.err();
  std::this_thread::sleep_for(Millis(500));
  stream.stop();
  const PartStream parts = parseParts(stream.out());
  EXPECT_EQ(parts.error, "");
  ASSERT_GE(parts.jpegs.size(), 2u) << stream.err();
  for (const std::string& jpeg : parts.jpegs) {
    const std::optional<DecodedImage> image = decodeJpeg(jpeg);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 200);
    EXPECT_TRUE(near(image->centre(), 0x0000ff)) << image->centre();
  }
}

TEST(Streaming, FfmpegReadsTheStreamFromStandardOutput) {
  XvfbServer server;
  Fixture fixture(server, {"--title", "Read me", "--geometry", "240x160+0+0", "--color", "00ffff",
                           "--animate", "--mark", "ff00ff,60,40,120,80"});
  // ffmpeg's mpjpeg demuxer takes five frames from the pipe and quits; the
  // stream then ends on the closed pipe, which ends the pipeline.
  const std::string script = std::string("exec \"") + kSckMjpegProgram + "\" --window-id " +
                             id(fixture.window()) +
                             " --fps 20 | ffmpeg -v error -f mpjpeg -i pipe:0 -frames:v 5 "
                             "-f rawvideo -pix_fmt rgb24 pipe:1";
  const CommandResult result =
      runCommand({"sh", "-c", script}, server.environment(), {}, Millis(60000));
  ASSERT_FALSE(result.timedOut);
  EXPECT_TRUE(result.status.success()) << result.status.describe() << "\n" << result.err;
  const size_t frameBytes = 240 * 160 * 3;
  ASSERT_EQ(result.out.size(), 5 * frameBytes) << result.err;
  for (size_t i = 0; i < 5; ++i) {
    const uint8_t* rgb = reinterpret_cast<const uint8_t*>(result.out.data()) + i * frameBytes;
    const size_t centre = (80 * 240 + 120) * 3;
    EXPECT_TRUE(near({rgb[centre], rgb[centre + 1], rgb[centre + 2]}, 0xff00ff)) << "frame " << i;
  }
}

TEST(Streaming, UnderOpenboxTheFrameIsTheListedRectangleWithDecorations) {
  XvfbServer server;
  OpenboxSession openbox(server);
  Fixture fixture(server, {"--title", "Decorated", "--geometry", "300x200+120+90", "--color",
                           "0000ff", "--mark", "ff00ff,30,20,40,30"});
  const CommandResult list = runCommand({kSckMjpegProgram, "--list"}, server.environment());
  ASSERT_TRUE(list.status.success()) << list.err;
  nlohmann::json row;
  for (const nlohmann::json& r : nlohmann::json::parse(list.out)) {
    if (r["id"] == fixture.window()) row = r;
  }
  ASSERT_TRUE(row.is_object()) << list.out;
  const std::optional<std::array<long, 4>> extents = xpropFrameExtents(server, fixture.window());
  ASSERT_TRUE(extents.has_value());
  const long left = (*extents)[0];
  const long top = (*extents)[2];
  ASSERT_GT(top, 0) << "openbox draws a title bar";

  Stream stream(server, {"--window-id", id(fixture.window())});
  ASSERT_TRUE(stream.waitForErr("first ScreenCaptureKit frame")) << stream.err();
  std::this_thread::sleep_for(Millis(200));
  stream.stop();
  const nlohmann::json line = frameLineJson(splitLines(stream.err()).at(1));
  EXPECT_EQ(line["x"], row["x"]);
  EXPECT_EQ(line["y"], row["y"]);
  EXPECT_EQ(line["w"], row["width"]);
  EXPECT_EQ(line["h"], row["height"]);

  const PartStream parts = parseParts(stream.out());
  ASSERT_FALSE(parts.jpegs.empty());
  const std::optional<DecodedImage> image = decodeJpeg(parts.jpegs.back());
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, row["width"]);
  EXPECT_EQ(image->height, row["height"]);
  // The mark's centre, 50 x 35 into the client, lands at that offset plus
  // the decoration; the client's own corner is blue. The corner is read 10
  // pixels in, in a JPEG block clear of the title bar's edge, whose ringing
  // darkens the blue by more than the tolerance with libjpeg-turbo 3.
  EXPECT_TRUE(near(image->at(static_cast<int>(left) + 50, static_cast<int>(top) + 35), 0xff00ff))
      << image->at(static_cast<int>(left) + 50, static_cast<int>(top) + 35);
  EXPECT_TRUE(near(image->at(static_cast<int>(left) + 10, static_cast<int>(top) + 10), 0x0000ff))
      << image->at(static_cast<int>(left) + 10, static_cast<int>(top) + 10);
  EXPECT_FALSE(near(image->at(static_cast<int>(left) + 50, static_cast<int>(top) / 2), 0x0000ff))
      << "the title bar is part of the picture";
}

TEST(Streaming, AClosedPipeEndsTheStreamEvenWithSigpipeIgnored) {
  XvfbServer server;
  Fixture fixture(server, {"--title", "Piped", "--animate"});
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  ChildOptions options;
  // The shell ignores SIGPIPE for the program it executes, as a careless
  // caller would.
  options.argv = {"sh", "-c", "trap '' PIPE; exec \"$0\" --window-id \"$1\" --fps 30",
                  kSckMjpegProgram, id(fixture.window())};
  options.env = server.environment();
  options.inheritFds = {{pipeFds[1], 1}};
  TempDir dir;
  options.stderrFile = dir.file("err");
  ChildProcess stream(options);
  ::close(pipeFds[1]);

  char buffer[4096];
  ssize_t got = 0;
  while (got <= 0) got = ::read(pipeFds[0], buffer, sizeof buffer);
  ASSERT_GT(got, 0);
  ::close(pipeFds[0]);

  const std::optional<ExitStatus> status = stream.waitFor(Millis(5000));
  ASSERT_TRUE(status.has_value()) << "the stream did not end after its reader went away";
  EXPECT_FALSE(status->exited) << status->describe();
  EXPECT_EQ(status->signal, SIGPIPE) << status->describe();
}

TEST(Streaming, ALostXServerStopsTheStreamWithStatusTwo) {
  // A server of this test's own, without the harness's connection to it,
  // which would end this process when the server goes away.
  int numberPipe[2];
  ASSERT_EQ(::pipe2(numberPipe, O_CLOEXEC), 0);
  ChildOptions xvfbOptions;
  xvfbOptions.argv = {"Xvfb",       "-displayfd", "3",         "-screen",    "0",
                      "640x480x24", "+extension", "Composite", "+extension", "DAMAGE",
                      "-nolisten",  "tcp",        "-noreset"};
  xvfbOptions.env = childEnvironment("");
  xvfbOptions.inheritFds = {{numberPipe[1], 3}};
  TempDir dir;
  xvfbOptions.stderrFile = dir.file("xvfb");
  ChildProcess xvfb(xvfbOptions);
  ::close(numberPipe[1]);
  LineReader numberReader(numberPipe[0]);
  const std::optional<std::string> number = numberReader.readLine(Millis(20000));
  ::close(numberPipe[0]);
  ASSERT_TRUE(number.has_value()) << "Xvfb did not start";
  const std::vector<std::string> env = childEnvironment(":" + *number);

  ChildOptions fixtureOptions;
  fixtureOptions.argv = {kFixtureProgram, "--title", "Doomed", "--animate"};
  fixtureOptions.env = env;
  fixtureOptions.pipeStdout = true;
  fixtureOptions.stderrFile = dir.file("fixture");
  ChildProcess fixture(fixtureOptions);
  const std::optional<std::string> ready = fixture.out().readLine(Millis(20000));
  ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << "the fixture did not start";
  const std::string window = ready->substr(6);

  ChildOptions streamOptions;
  streamOptions.argv = {kSckMjpegProgram, "--window-id", window};
  streamOptions.env = env;
  streamOptions.stdoutFile = dir.file("out");
  streamOptions.stderrFile = dir.file("err");
  ChildProcess stream(streamOptions);
  const auto deadline = Clock::now() + Millis(20000);
  while (readFile(dir.file("err")).find("first ScreenCaptureKit frame") == std::string::npos &&
         Clock::now() < deadline && stream.running()) {
    std::this_thread::sleep_for(Millis(20));
  }
  ASSERT_NE(readFile(dir.file("err")).find("first ScreenCaptureKit frame"), std::string::npos)
      << readFile(dir.file("err"));
  xvfb.signalGroup(SIGKILL);

  const std::optional<ExitStatus> status = stream.waitFor(Millis(10000));
  ASSERT_TRUE(status.has_value()) << "the stream went on without its server";
  EXPECT_TRUE(status->exited) << status->describe();
  EXPECT_EQ(status->code, 2);
  EXPECT_EQ(splitLines(readFile(dir.file("err"))).back(),
            "ScreenCaptureKit stopped: the connection to the X display was lost");
}

TEST(Streaming, NoMatchingWindowFailsSetupWithStatusOne) {
  XvfbServer server;
  const CommandResult result =
      runCommand({kSckMjpegProgram, "--match", "nothing at all"}, server.environment());
  EXPECT_EQ(result.status.code, 1) << result.status.describe();
  EXPECT_EQ(result.err, "No matching window for query: nothing at all\n");
  EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace orvex::test
