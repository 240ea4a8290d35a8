// Recording on a headless KWin session of the file's own: GTK 4 fixture
// windows recorded through KWin's screencast, the files read back by
// ffprobe and ffmpeg. A headless KWin's output never finishes a frame, so
// its display and area streams are checked up to their negotiation and the
// recorder's path for a target that sends nothing.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/colours.h"
#include "tests/harness/gnome_session.h"
#include "tests/harness/kde_session_test.h"
#include "tests/harness/mjpeg_parts.h"
#include "tests/harness/movie_readings.h"
#include "tests/harness/programs.h"
#include "tests/harness/recorder_process.h"
#include "tests/harness/sound_session.h"
#include "tests/harness/wayland_recording_test.h"

namespace orvex::test {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// The colour a fixture is left showing before a recording stops.
constexpr uint32_t kLastColour = 0x2266aa;

bool fixtureColour(Rgb c) {
  if (near(c, rgbOf(kLastColour))) return true;
  for (uint32_t p : kFixturePalette) {
    if (near(c, rgbOf(p))) return true;
  }
  return false;
}

class KdeRecording : public WaylandRecordingTest<KdeSessionTest> {
 protected:
  void SetUp() override {
    KdeSessionTest::SetUp();
    if (session_ != nullptr && session_->kwinMajorVersion() >= 6) GTEST_SKIP() << kNoCaptureOnKwin6;
  }
};

TEST_F(KdeRecording, AWindowRecordingShowsTheWindowInEveryFrameWithAPauseCutOut) {
  GtkFixture fixture(*session_, {"--title", "Kde record", "--app-id", "org.orvex.KdeRecord",
                                 "--size", "320x240", "--animate", "10"});
  json row;
  const json list = listed();
  for (const json& w : list["windows"]) {
    if (w["title"] == "Kde record") row = w;
  }
  ASSERT_FALSE(row.is_null()) << list.dump();
  const std::string out = file("window.mp4");
  RecorderProcess rec(env(), {"--match", "Kde record", "--fps", "30", "--out", out});
  const std::optional<json> started = rec.until("started", kRecorderStartTimeout);
  ASSERT_TRUE(started) << rec.process().err().readAll(Millis(500));
  EXPECT_EQ((*started)["window"]["id"], row["id"]);
  const auto start = Clock::now();
  recordWithAPause(rec);
  if (HasFatalFailure()) return;
  fixture.command("animate 0");
  fixture.command("color 2266aa");
  // The last colour counts once the window has drawn it: a loaded
  // machine's window may draw late, which is no recording's fault.
  ASSERT_TRUE(fixture.waitForLine("paint 2266aa", Millis(10000)))
      << "the window did not draw its last colour";
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const double wall = Seconds(Clock::now() - start).count();
  const json stopped = stopRecording(rec);

  const double seconds = stopped["seconds"];
  EXPECT_NEAR(seconds, wall - 2.0, 0.6);
  const json info = probe(out);
  ASSERT_EQ(info["streams"].size(), 1u) << info.dump();
  const json& v = info["streams"][0];
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["width"], (*started)["width"]);
  EXPECT_EQ(v["height"], (*started)["height"]);
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), seconds, 0.05);
  const long width = (*started)["width"], height = (*started)["height"];
  for (const Spot& spot : {Spot{width / 2, height / 2}, Spot{3, 3}, Spot{width - 4, height - 4}}) {
    const std::vector<Rgb> colours = frameColours(out, spot);
    ASSERT_FALSE(colours.empty());
    for (size_t i = 0; i < colours.size(); ++i) {
      EXPECT_TRUE(fixtureColour(colours[i]))
          << "frame " << i << " at " << spot.x << "," << spot.y << ": " << colours[i];
    }
    EXPECT_TRUE(near(colours.back(), rgbOf(kLastColour))) << "last frame " << colours.back();
  }
}

TEST_F(KdeRecording, SignalsStopLikeStopAndAKillLeavesAPlayableFile) {
  GtkFixture fixture(*session_, {"--title", "Kde signals", "--app-id", "org.orvex.KdeSignals",
                                 "--size", "240x180", "--animate", "10"});
  {
    const std::string out = file("signal.mp4");
    RecorderProcess rec(env(), {"--match", "Kde signals", "--fps", "30", "--out", out});
    ASSERT_TRUE(rec.until("started", kRecorderStartTimeout));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::kill(rec.process().pid(), SIGTERM);
    const std::optional<json> stopped = rec.next(kRecorderStopTimeout);
    ASSERT_TRUE(stopped) << rec.finish().describe() << rec.err;
    EXPECT_EQ((*stopped)["event"], "stopped") << stopped->dump();
    EXPECT_TRUE(rec.finish().success());
    EXPECT_EQ(rec.err, "");
    EXPECT_EQ(probe(out)["streams"].size(), 1u);
    // Pictures at KWin's presentation times, within the pacing grid's
    // bounds: in order and at least a frame interval (1/30 s) apart. The
    // last frame is the closing repeat, placed at the stop.
    const std::vector<double> times = frameTimes(out);
    ASSERT_GE(times.size(), 3u);
    for (size_t i = 1; i + 1 < times.size(); ++i) {
      EXPECT_GE(times[i] - times[i - 1], 1.0 / 30 - 0.001) << "frames " << i - 1 << " and " << i;
    }
  }
  expectAKillLeavesAPlayableFile("Kde signals", std::chrono::seconds(5), 2.0);
}

// The nodes of the session's PipeWire graph, as pw-dump (the independent
// reader) describes them.
std::vector<json> pipewireNodes(const std::vector<std::string>& env) {
  const CommandResult dump = runCommand({"pw-dump"}, env, {}, Millis(20000));
  const json objects = json::parse(dump.out, nullptr, false);
  std::vector<json> nodes;
  if (!objects.is_array()) return nodes;
  for (const json& o : objects) {
    if (o.value("type", "") == "PipeWire:Interface:Node") nodes.push_back(o);
  }
  return nodes;
}

// The first video node with a format agreed on: the screencast's, once
// the recorder's stream and KWin's have negotiated.
std::optional<json> negotiatedVideoFormat(const std::vector<json>& nodes) {
  for (const json& node : nodes) {
    const json params = node["info"].value("params", json::object());
    for (const json& format : params.value("Format", json::array())) {
      if (format.value("mediaType", "") == "video")
        return std::optional<json>(std::in_place, format);
    }
  }
  return std::nullopt;
}

std::string describe(const std::vector<json>& nodes) {
  std::string text;
  for (const json& node : nodes) {
    const json props = node["info"].value("props", json::object());
    text += props.value("node.name", "?") + " (" + props.value("media.class", "") + ") ";
  }
  return text;
}

TEST_F(KdeRecording, DisplayAndAreaStreamsNegotiateButAHeadlessKwinSendsNoPicture) {
  const json list = listed();
  ASSERT_EQ(list["displays"].size(), 1u) << list.dump();
  const std::string display = std::to_string(list["displays"][0]["id"].get<uint32_t>());
  for (const std::vector<std::string>& target :
       {std::vector<std::string>{"--display", display},
        std::vector<std::string>{"--area", "100,100,400,300"}}) {
    SCOPED_TRACE(target.front());
    const std::string out = file("nothing.mp4");
    std::vector<std::string> args = target;
    args.insert(args.end(), {"--fps", "30", "--out", out});
    // "started" waits for the first picture, which never comes here.
    RecorderProcess rec(env(), args);
    // The stream is set up: KWin's node is there with a format agreed.
    std::vector<json> nodes;
    std::optional<json> format;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!format && Clock::now() < deadline) {
      nodes = pipewireNodes(env());
      format = negotiatedVideoFormat(nodes);
      if (!format) std::this_thread::sleep_for(Millis(200));
    }
    ASSERT_TRUE(format) << "no video node with a format among " << describe(nodes);
    EXPECT_TRUE(format->value("format", "") == "BGRx" || format->value("format", "") == "BGRA")
        << format->dump();
    // Then nothing comes: the warning at its time, and on "stop" the error.
    const std::optional<json> warning = rec.next(Millis(20000));
    ASSERT_TRUE(warning) << rec.process().err().readAll(Millis(500));
    EXPECT_EQ(*warning,
              json({{"event", "warning"},
                    {"warning", "no frame yet \u2014 is the target visible and not minimized?"}}));
    rec.say("stop");
    const std::optional<json> error = rec.next(kRecorderStopTimeout);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, json({{"event", "error"}, {"error", "no frame was captured"}}));
    const ExitStatus status = rec.finish();
    EXPECT_EQ(status.code, 1) << status.describe();
  }
}

TEST_F(KdeRecording, LeavingProcessesOutOfADisplayOrAnAreaIsRefused) {
  GtkFixture fixture(*session_, {"--title", "Kde excluded", "--app-id", "org.orvex.KdeExcluded",
                                 "--size", "240x180"});
  expectLeavingOutRefused(fixture.pid(), file("excluded.mp4"));
}

TEST_F(KdeRecording, SystemAudioHoldsTheTonePlayedToTheSink) {
  GtkFixture fixture(*session_, {"--title", "Kde sound", "--app-id", "org.orvex.KdeSound", "--size",
                                 "240x180", "--animate", "10"});
  json info;
  recordTone("Kde sound", info);
  if (HasFatalFailure()) return;
  EXPECT_GT(meanVolume(file("sound.mp4")), -40.0);
}

// KWin killed mid-recording, in a session of the test's own: the warning,
// then a clean stop with a complete file.
TEST(KdeRecordingKwinGone, KwinDyingStopsTheRecordingCleanly) {
  KdeSession session;
  if (session.kwinMajorVersion() >= 6) GTEST_SKIP() << kNoCaptureOnKwin6;
  GtkFixture fixture(session, {"--title", "Kde record gone", "--app-id", "org.orvex.KdeRecordGone",
                               "--size", "240x180", "--animate", "10"});
  TempDir dir;
  const std::string out = dir.file("gone.mp4");
  RecorderProcess rec(session.environment(),
                      {"--match", "Kde record gone", "--fps", "30", "--out", out});
  ASSERT_TRUE(rec.until("started", kRecorderStartTimeout));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  session.killKwin();
  const std::optional<json> warning = rec.next(Millis(10000));
  ASSERT_TRUE(warning) << rec.process().err().readAll(Millis(500));
  EXPECT_EQ(*warning, json({{"event", "warning"}, {"warning", "capture stopped: KWin went away"}}));
  const std::optional<json> stopped = rec.next(Millis(10000));
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["event"], "stopped") << stopped->dump();
  const ExitStatus status = rec.finish();
  EXPECT_TRUE(status.success()) << status.describe();
  EXPECT_EQ(rec.err, "");
  const json info = probe(out);
  ASSERT_EQ(info["streams"].size(), 1u) << info.dump();
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()),
              (*stopped)["seconds"].get<double>(), 0.05);
}

}  // namespace
}  // namespace orvex::test
