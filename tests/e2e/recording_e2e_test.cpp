// The recorder end to end: the real orvex-capture on an Xvfb of the test's
// own, recording fixture windows, displays and areas, steered through its
// standard input and signals, with ffprobe and ffmpeg reading the files.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/colours.h"
#include "tests/harness/environment.h"
#include "tests/harness/exact_painter.h"
#include "tests/harness/fixture_process.h"
#include "tests/harness/movie_readings.h"
#include "tests/harness/programs.h"
#include "tests/harness/recorder_process.h"
#include "tests/harness/x_tools.h"
#include "tests/harness/xvfb_server.h"

namespace orvex::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

class RecordingTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) { return dir_.file(name); }
  XvfbServer server_;
  TempDir dir_;
};

struct WindowCase {
  std::string codec;
  bool openbox;
};

void PrintTo(const WindowCase& c, std::ostream* os) {
  *os << c.codec << (c.openbox ? " under openbox" : " without a window manager");
}

class WindowRecordingTest : public RecordingTest,
                            public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowRecordingTest, RecordsAnAnimatedWindowUntilStopAndShowsItsLastPicture) {
  std::unique_ptr<OpenboxSession> openbox;
  if (GetParam().openbox) openbox = std::make_unique<OpenboxSession>(server_);
  Fixture fixture(server_, {"--title", "Animated", "--geometry", "320x240+40+40", "--animate"});
  const std::string out = file("window.mp4");
  RecorderProcess rec(server_, {"--window-id", std::to_string(fixture.window()), "--fps", "30",
                                "--codec", GetParam().codec, "--out", out});
  std::optional<json> started = rec.until("started", kRecorderStartTimeout);
  ASSERT_TRUE(started) << rec.process().err().readAll(Millis(500));
  const ToolRect frame = toolOuterFrame(server_, fixture.window());
  EXPECT_EQ((*started)["window"]["id"], fixture.window());
  EXPECT_EQ((*started)["window"]["title"], "Animated");
  EXPECT_EQ((*started)["codec"], GetParam().codec);
  EXPECT_EQ((*started)["fps"], 30);
  EXPECT_EQ((*started)["rect"],
            (json{{"x", frame.x}, {"y", frame.y}, {"w", frame.width}, {"h", frame.height}}));
  const long width = (*started)["width"], height = (*started)["height"];
  EXPECT_EQ(width, frame.width & ~1L);
  EXPECT_EQ(height, frame.height & ~1L);

  std::this_thread::sleep_for(std::chrono::seconds(3));
  // Freeze the window's colour, read it from the server, then stop.
  ::kill(fixture.pid(), SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const Rgb live = liveColour(server_, {frame.x + frame.width / 2, frame.y + frame.height / 2});
  rec.say("stop");
  std::optional<json> stopped = rec.until("stopped", kRecorderStopTimeout);
  ::kill(fixture.pid(), SIGCONT);
  ASSERT_TRUE(stopped) << rec.rest;
  ExitStatus status = rec.finish();
  EXPECT_TRUE(status.success()) << status.describe();
  EXPECT_EQ(rec.err, "");
  EXPECT_EQ(rec.rest, "");  // nothing after the final line
  EXPECT_EQ((*stopped)["file"], out);

  json info = probe(out);
  ASSERT_EQ(info["streams"].size(), 1u);
  const json& v = info["streams"][0];
  EXPECT_EQ(v["codec_name"], GetParam().codec);
  if (GetParam().codec == "h264") {
    EXPECT_EQ(v["profile"], "High");
  } else {
    EXPECT_EQ(v["codec_tag_string"], "hvc1");
  }
  EXPECT_EQ(v["width"], width);
  EXPECT_EQ(v["height"], height);
  EXPECT_EQ(v["color_primaries"], "bt709");
  EXPECT_EQ(v["color_transfer"], "bt709");
  EXPECT_EQ(v["color_space"], "bt709");
  EXPECT_EQ(v["color_range"], "tv");
  const double seconds = (*stopped)["seconds"];
  EXPECT_GT(seconds, 2.5);
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), seconds, 0.05);
  const long frames = (*stopped)["frames"];
  EXPECT_GT(frames, 10);
  EXPECT_NEAR(std::stol(v["nb_read_frames"].get<std::string>()), frames + 1,
              2);  // + the repeated last one
  const std::vector<Rgb> colours = frameColours(out, {width / 2, height / 2});
  ASSERT_FALSE(colours.empty());
  EXPECT_TRUE(near(colours.back(), live)) << "last frame " << colours.back() << ", live " << live;
}

INSTANTIATE_TEST_SUITE_P(Codecs, WindowRecordingTest,
                         ::testing::Values(WindowCase{"h264", false}, WindowCase{"h264", true},
                                           WindowCase{"hevc", false}),
                         [](const ::testing::TestParamInfo<WindowCase>& param) {
                           return param.param.codec + (param.param.openbox ? "_openbox" : "_bare");
                         });

TEST_F(RecordingTest, DisplaysAreasAndCropsRecordTheirRectangle) {
  Fixture fixture(server_, {"--title", "Target", "--geometry", "400x300+100+100", "--pattern"});
  struct Case {
    std::vector<std::string> args;
    json rect;
    long width, height;
  };
  const std::vector<Case> cases = {
      {{}, {{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 800}}, 1280, 800},
      // Hanging over the bottom-right corner: clipped to the display.
      {{"--area", "1200,700,200,200"}, {{"x", 1200}, {"y", 700}, {"w", 80}, {"h", 100}}, 80, 100},
      {{"--window-id", std::to_string(fixture.window()), "--crop", "10,20,30,40"},
       {{"x", 140}, {"y", 110}, {"w", 340}, {"h", 260}},
       340,
       260},
  };
  for (const Case& c : cases) {
    const std::string out = file("rect.mp4");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--fps", "20", "--out", out});
    RecorderProcess rec(server_, args);
    std::optional<json> started = rec.until("started", kRecorderStartTimeout);
    ASSERT_TRUE(started) << c.args.size();
    EXPECT_EQ((*started)["rect"], c.rect) << started->dump();
    EXPECT_EQ((*started)["width"], c.width);
    EXPECT_EQ((*started)["height"], c.height);
    EXPECT_EQ(started->contains("display"), !started->contains("window"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    rec.say("stop");
    ASSERT_TRUE(rec.until("stopped", kRecorderStopTimeout));
    EXPECT_TRUE(rec.finish().success());
    json info = probe(out);
    EXPECT_EQ(info["streams"][0]["width"], c.width);
    EXPECT_EQ(info["streams"][0]["height"], c.height);
  }
}

TEST_F(RecordingTest, TwoMonitorsAreTwoDisplays) {
  for (const char* monitor :
       {"left 640/169x800/254+0+0 none", "right 640/169x800/254+640+0 none"}) {
    std::vector<std::string> argv = {"xrandr", "--setmonitor"};
    const std::string words = monitor;
    for (size_t start = 0, space; start < words.size(); start = space + 1) {
      space = words.find(' ', start);
      if (space == std::string::npos) space = words.size();
      argv.push_back(words.substr(start, space - start));
    }
    ASSERT_TRUE(runTool(server_, argv).status.success());
  }
  CommandResult list = runCommand({kCaptureProgram, "--list"}, server_.environment());
  ASSERT_TRUE(list.status.success()) << list.out;
  json listing = json::parse(list.out);
  long rightID = -1, mains = 0;
  for (const json& d : listing["displays"]) {
    if (d["main"] == true) ++mains;
    if (d["x"] == 640 && d["w"] == 640) rightID = d["id"];
  }
  EXPECT_EQ(mains, 1);
  ASSERT_GE(rightID, 0) << list.out;

  struct Case {
    std::vector<std::string> args;
    json rect;
  };
  const std::vector<Case> cases = {
      {{"--display", std::to_string(rightID)}, {{"x", 640}, {"y", 0}, {"w", 640}, {"h", 800}}},
      {{"--area", "700,100,200,200"}, {{"x", 700}, {"y", 100}, {"w", 200}, {"h", 200}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--fps", "10", "--out", file("monitor.mp4")});
    RecorderProcess rec(server_, args);
    std::optional<json> started = rec.until("started", kRecorderStartTimeout);
    ASSERT_TRUE(started);
    EXPECT_EQ((*started)["display"], rightID);
    EXPECT_EQ((*started)["rect"], c.rect);
    rec.say("stop");
    ASSERT_TRUE(rec.until("stopped", kRecorderStopTimeout));
    EXPECT_TRUE(rec.finish().success());
  }
}

// How many repaints of the fixture's --animate lie between two colours it
// showed: each adds 5, 3 and 1 to red, green and blue (modulo 256, the odd
// carry aside). The count whose change is nearest, within what video coding
// alters; consecutive counts are 9 apart in sum.
int repaintsBetween(Rgb a, Rgb b) {
  auto wrap = [](int d) {
    d %= 256;
    if (d < -128) d += 256;
    if (d >= 128) d -= 256;
    return d;
  };
  int best = 0, bestError = 1 << 30;
  for (int k = 0; k < 25; ++k) {  // 25 red steps stay within half the wheel
    const int error = std::abs(wrap(b.r - a.r - 5 * k)) + std::abs(wrap(b.g - a.g - 3 * k)) +
                      std::abs(wrap(b.b - a.b - k));
    if (error < bestError) {
      best = k;
      bestError = error;
    }
  }
  return best;
}

TEST_F(RecordingTest, AWindowRepaintedAtTheFrameRateGivesOneFramePerRepaint) {
  // Both at 30 a second: every grab that comes late must still leave each
  // picture its own frame.
  Fixture fixture(server_, {"--title", "Paced", "--geometry", "320x240+40+40", "--animate",
                            "--animate-fps", "30"});
  const std::string out = file("paced.mp4");
  RecorderProcess rec(
      server_, {"--window-id", std::to_string(fixture.window()), "--fps", "30", "--out", out});
  ASSERT_TRUE(rec.until("started", kRecorderStartTimeout));
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::optional<json> stopped = rec.stop();
  ASSERT_TRUE(stopped);
  const long frames = (*stopped)["frames"];

  const std::vector<Rgb> colours = frameColours(out, {160, 120});
  ASSERT_EQ(static_cast<long>(colours.size()), frames + 1);  // + the repeated last one
  long shown = 1;                                            // the first frame's picture
  long missed = 0;
  std::string steps;
  for (long i = 1; i < frames; ++i) {
    const int k = repaintsBetween(colours[i - 1], colours[i]);
    shown += k;
    if (k != 1) {
      missed += std::max(0, k - 1);
      steps += " frame " + std::to_string(i) + ": " + std::to_string(k);
    }
  }
  EXPECT_GE(shown, 60) << "the window kept repainting through the recording";
  EXPECT_NEAR(frames, shown, 1) << "repaints between frames other than one:" << steps;
  EXPECT_LE(missed, 1) << steps;
}

TEST_F(RecordingTest, AScreenPaintedExactlyAtTheFrameRateGivesEachPictureItsFrame) {
  // The whole screen filled with a new colour 30 times a second at exact
  // deadlines, recorded at 30: no frame between the first and the last
  // change shows the picture before again, and every picture that stood on
  // screen for 1.5 intervals or more has a frame (a machine this loaded
  // may delay a fill until the next is nearly due).
  const std::string out = file("exact.mp4");
  RecorderProcess rec(server_, {"--fps", "30", "--out", out});
  ASSERT_TRUE(rec.until("started", kRecorderStartTimeout));
  ExactPainter painter(server_, {"--fps", "30", "--seconds", "5", "--wait", "1"});
  const std::vector<uint64_t> fills = painter.fills(Millis(30000));
  ASSERT_EQ(fills.size(), 151u);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::optional<json> stopped = rec.stop();
  ASSERT_TRUE(stopped);

  // Each frame's picture: the fill its colour names (fewer than a cycle of
  // colours were painted, so the number is the fill's).
  std::vector<std::optional<size_t>> shown;
  for (const Rgb& colour : frameColours(out, {640, 400})) {
    const std::optional<int> number = painterNumber(colour);
    shown.push_back(number && static_cast<size_t>(*number) < fills.size()
                        ? std::optional<size_t>(static_cast<size_t>(*number))
                        : std::nullopt);
  }
  size_t first = 0;  // the first frame that shows a picture, and the last change
  while (first < shown.size() && !shown[first]) ++first;
  ASSERT_LT(first, shown.size()) << "no frame shows a painted picture";
  size_t last = first;
  for (size_t i = first + 1; i < shown.size(); ++i) {
    if (shown[i] != shown[i - 1]) last = i;
  }
  std::vector<bool> kept(fills.size(), false);
  std::string repeats;
  for (size_t i = first; i <= last; ++i) {
    ASSERT_TRUE(shown[i]) << "frame " << i << " shows no painted picture";
    kept[*shown[i]] = true;
    if (i > first && shown[i] == shown[i - 1]) repeats += " " + std::to_string(*shown[i]);
  }
  EXPECT_EQ(repeats, "") << "pictures repeated by the next frame";
  const uint64_t interval = 1'000'000'000 / 30;
  std::string missing;
  for (size_t k = *shown[first]; k < *shown[last]; ++k) {
    if (!kept[k] && fills[k + 1] - fills[k] >= interval * 3 / 2) {
      missing += " " + std::to_string(k) + " (" +
                 std::to_string((fills[k + 1] - fills[k]) / 1'000'000) + " ms)";
    }
  }
  EXPECT_EQ(missing, "") << "pictures that stood long enough but have no frame";
  EXPECT_GE(*shown[last] - *shown[first], 140u) << "the painting was recorded to its end";
}

TEST_F(RecordingTest, APauseIsCutOutOfTheMovie) {
  Fixture fixture(server_, {"--title", "Animated", "--geometry", "200x150+0+0", "--animate"});
  const std::string out = file("paused.mp4");
  RecorderProcess rec(server_, {"--match", "animated", "--fps", "30", "--out", out});
  ASSERT_TRUE(rec.until("started", kRecorderStartTimeout));
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  rec.say("  PAUSE ");
  ASSERT_TRUE(rec.until("paused", Millis(5000)));
  rec.say("pause");  // no second line
  std::this_thread::sleep_for(std::chrono::seconds(2));
  rec.say("resume\r");
  ASSERT_TRUE(rec.until("resumed", Millis(5000)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const double wall = Seconds(Clock::now() - start).count();
  rec.say("stop");
  std::optional<json> stopped = rec.next(kRecorderStopTimeout);
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["event"], "stopped");  // the second pause wrote nothing
  EXPECT_TRUE(rec.finish().success());
  const double seconds = (*stopped)["seconds"];
  EXPECT_NEAR(seconds, wall - 2.0, 0.6);
  EXPECT_NEAR(std::stod(probe(out)["format"]["duration"].get<std::string>()), seconds, 0.05);
}

TEST_F(RecordingTest, SignalsStopTheRecordingLikeStopWithOneFinalLine) {
  Fixture fixture(server_, {"--title", "Animated", "--geometry", "200x150+0+0", "--animate"});
  const std::vector<std::vector<int>> cases = {{SIGINT}, {SIGTERM}, {SIGTERM, SIGINT, SIGTERM}};
  for (const std::vector<int>& signals : cases) {
    const std::string out = file("signal.mp4");
    RecorderProcess rec(server_, {"--match", "animated", "--fps", "30", "--out", out});
    ASSERT_TRUE(rec.until("started", kRecorderStartTimeout));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int s : signals) ::kill(rec.process().pid(), s);
    std::optional<json> stopped = rec.next(kRecorderStopTimeout);
    ASSERT_TRUE(stopped);
    EXPECT_EQ((*stopped)["event"], "stopped");
    ExitStatus status = rec.finish();
    EXPECT_TRUE(status.success()) << status.describe();
    EXPECT_EQ(rec.rest, "");
    EXPECT_EQ(rec.err, "");
    EXPECT_EQ(probe(out)["streams"].size(), 1u);
  }
}

TEST_F(RecordingTest, EndOfInputAtStartEndsWithNoFrameWasCaptured) {
  Fixture fixture(server_, {"--title", "Animated", "--geometry", "200x150+0+0", "--animate"});
  const std::string events = file("events.jsonl");
  CommandResult r = runCommand(
      {kCaptureProgram, "--match", "animated", "--out", file("none.mp4"), "--events", events},
      server_.environment());
  EXPECT_EQ(r.status.code, 1) << r.status.describe();
  EXPECT_EQ(r.out, "{\"error\":\"no frame was captured\",\"event\":\"error\"}\n");
  EXPECT_EQ(r.err, "");
  struct stat st {};
  EXPECT_NE(::stat(file("none.mp4").c_str(), &st), 0);  // no empty file left behind
  // The event log is made at start, owner-only: with --keys it holds what was typed.
  ASSERT_EQ(::stat(events.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RecordingTest, ADestroyedWindowEndsWithAWarningThenAPlayableFile) {
  auto fixture = std::make_unique<Fixture>(
      server_,
      std::vector<std::string>{"--title", "Doomed", "--geometry", "200x150+0+0", "--animate"});
  const std::string out = file("doomed.mp4");
  RecorderProcess rec(
      server_, {"--window-id", std::to_string(fixture->window()), "--fps", "30", "--out", out});
  ASSERT_TRUE(rec.until("started", kRecorderStartTimeout));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ::kill(fixture->pid(), SIGKILL);
  std::optional<json> warning = rec.next(kRecorderStopTimeout);
  ASSERT_TRUE(warning);
  EXPECT_EQ((*warning)["event"], "warning");
  EXPECT_EQ((*warning)["warning"].get<std::string>().rfind("capture stopped: ", 0), 0u)
      << warning->dump();
  std::optional<json> stopped = rec.next(kRecorderStopTimeout);
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["event"], "stopped");
  EXPECT_TRUE(rec.finish().success());
  json info = probe(out);
  ASSERT_EQ(info["streams"].size(), 1u);
  EXPECT_GE(std::stol(info["streams"][0]["nb_read_frames"].get<std::string>()), 2);
}

TEST_F(RecordingTest, AKilledRecorderLeavesAPlayableFile) {
  struct Case {
    bool animate;
    double minSeconds;
  };
  for (const Case& c : {Case{true, 3.0}, Case{false, 0.0}}) {
    std::vector<std::string> fixtureArgs = {"--title", "Killed", "--geometry", "200x150+300+300"};
    if (c.animate) fixtureArgs.push_back("--animate");
    Fixture fixture(server_, fixtureArgs);
    const std::string out = file(c.animate ? "killed-moving.mp4" : "killed-still.mp4");
    RecorderProcess rec(
        server_, {"--window-id", std::to_string(fixture.window()), "--fps", "30", "--out", out});
    ASSERT_TRUE(rec.until("started", kRecorderStartTimeout));
    std::this_thread::sleep_for(std::chrono::seconds(6));
    rec.process().signalGroup(SIGKILL);
    ExitStatus status = rec.finish();
    EXPECT_EQ(status.signal, SIGKILL);
    json info = probe(out);
    ASSERT_EQ(info["streams"].size(), 1u) << out;
    EXPECT_GE(std::stol(info["streams"][0]["nb_read_frames"].get<std::string>()), 1);
    if (c.minSeconds > 0) {
      EXPECT_GE(std::stod(info["format"]["duration"].get<std::string>()), c.minSeconds);
    }
  }
}

TEST_F(RecordingTest, StartFailuresEndWithAnErrorLineAndStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string errorStart;
  };
  const std::vector<Case> cases = {
      {{"--out", file("no/such/dir/x.mp4")}, "cannot create "},
      {{"--area", "0,0,15,100", "--out", file("x.mp4")}, "--area x,y,w,h in screen points"},
      {{"--match", "nothing here", "--out", file("x.mp4")},
       "no window matches nothing here \u2014 try --list"},
      {{"--out"}, "--out file.mp4 is required (or --list)"},
  };
  for (const Case& c : cases) {
    CommandResult r = runCommand(
        [&] {
          std::vector<std::string> argv = {kCaptureProgram};
          argv.insert(argv.end(), c.args.begin(), c.args.end());
          return argv;
        }(),
        server_.environment());
    EXPECT_EQ(r.status.code, 1) << r.out;
    json line = json::parse(r.out);
    EXPECT_EQ(line["event"], "error");
    EXPECT_EQ(line["error"].get<std::string>().rfind(c.errorStart, 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST(RecordingWithoutAServer, ReportsTheDisplayProblemAsItIs) {
  // No permission is involved on X11: the line says what is wrong with the
  // display and nothing else.
  struct Case {
    std::string display;
    std::string error;
  };
  const std::vector<Case> cases = {
      {":65000", "cannot open X display \":65000\""},
      {"", "no X display: the DISPLAY environment variable is not set"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--list"},
          std::vector<std::string>{"--out", dir.file("x.mp4")}}) {
      std::vector<std::string> argv = {kCaptureProgram};
      argv.insert(argv.end(), args.begin(), args.end());
      CommandResult r = runCommand(argv, childEnvironment(c.display));
      EXPECT_EQ(r.status.code, 1) << c.display;
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
      json line = json::parse(r.out);
      EXPECT_EQ(line["event"], "error") << r.out;
      EXPECT_EQ(line["error"], c.error) << r.out;
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
}  // namespace orvex::test
