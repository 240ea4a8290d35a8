// Recording on a headless GNOME Shell session of the file's own: GTK 4
// fixture windows, the display and areas of it recorded through Mutter's
// screen cast, the files read back by ffprobe and ffmpeg.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/harness/av_reference.h"
#include "tests/harness/child_process.h"
#include "tests/harness/colours.h"
#include "tests/harness/gnome_session.h"
#include "tests/harness/gnome_session_test.h"
#include "tests/harness/input_log.h"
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

class GnomeRecording : public WaylandRecordingTest<GnomeSessionTest> {
 protected:
  // The shell may show its Overview again after the session started; a
  // display or an area would then show the Overview, not the windows.
  static void leaveOverview() {
    constexpr unsigned kEscape = 0xff1b;
    for (int i = 0; i < 50 && session_->overviewVisible().value_or(false); ++i) {
      session_->pressKey(kEscape);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_FALSE(session_->overviewVisible().value_or(true));
  }
};

// One H.264 High (or HEVC hvc1) stream of the size announced, in BT.709
// video range, as long as "seconds" says, whose last frame shows colour.
void expectMovie(const std::string& out, const json& started, const json& stopped,
                 const std::string& codec, uint32_t colour) {
  const json info = probe(out);
  ASSERT_EQ(info["streams"].size(), 1u);
  const json& v = info["streams"][0];
  EXPECT_EQ(v["codec_name"], codec);
  if (codec == "h264") {
    EXPECT_EQ(v["profile"], "High");
  } else {
    EXPECT_EQ(v["codec_tag_string"], "hvc1");
  }
  EXPECT_EQ(v["width"], started["width"]);
  EXPECT_EQ(v["height"], started["height"]);
  EXPECT_EQ(v["color_primaries"], "bt709");
  EXPECT_EQ(v["color_space"], "bt709");
  EXPECT_EQ(v["color_range"], "tv");
  const double seconds = stopped["seconds"];
  EXPECT_GT(seconds, 2.5);
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), seconds, 0.05);
  const long width = started["width"], height = started["height"];
  const std::vector<Rgb> colours = frameColours(out, {width / 2, height / 2});
  ASSERT_FALSE(colours.empty());
  EXPECT_TRUE(near(colours.back(), rgbOf(colour))) << "last frame " << colours.back();
}

TEST_F(GnomeRecording, RecordsAWindowADisplayAndAnAreaUntilStop) {
  GtkFixture small(*session_, {"--title", "Record small", "--app-id", "org.orvex.RecordSmall",
                               "--size", "320x240", "--animate", "10"});
  GtkFixture wide(*session_, {"--title", "Record wide", "--app-id", "org.orvex.RecordWide",
                              "--maximize", "--animate", "10"});
  const json list = listed();
  ASSERT_EQ(list["displays"].size(), 1u) << list.dump();
  const json display = list["displays"][0];
  json smallRow;
  for (const json& w : list["windows"]) {
    if (w["title"] == "Record small") smallRow = w;
  }
  ASSERT_FALSE(smallRow.is_null()) << list.dump();

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string codec;
    GtkFixture* fixture;
    json rect;  // as "started" reports it; null: the window's frame
  };
  const std::vector<Case> cases = {
      {"window", {"--match", "Record small"}, "h264", &small, nullptr},
      {"window hevc", {"--match", "Record small", "--codec", "hevc"}, "hevc", &small, nullptr},
      // At half size: the whole display encoded 30 times a second is a
      // benchmark's load, not a test's.
      {"display",
       {"--display", std::to_string(display["id"].get<uint32_t>()), "--scale", "0.5"},
       "h264",
       &wide,
       {{"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080}}},
      // Hanging over the bottom-right corner: clipped to the display.
      {"area",
       {"--area", "1700,900,400,400"},
       "h264",
       &wide,
       {{"x", 1700}, {"y", 900}, {"w", 220}, {"h", 180}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = file("movie.mp4");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--fps", "30", "--out", out});
    c.fixture->command("animate 10");
    leaveOverview();
    RecorderProcess rec(env(), args);
    std::optional<json> started = rec.until("started", kRecorderStartTimeout);
    ASSERT_TRUE(started) << rec.process().err().readAll(Millis(500));
    if (c.rect.is_null()) {
      EXPECT_EQ((*started)["window"]["id"], smallRow["id"]);
      EXPECT_EQ((*started)["rect"]["w"], smallRow["w"]);
      EXPECT_EQ((*started)["rect"]["h"], smallRow["h"]);
    } else {
      EXPECT_EQ((*started)["rect"], c.rect);
      EXPECT_EQ((*started)["display"], display["id"]);
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    c.fixture->command("animate 0");
    c.fixture->command("color 2266aa");
    // The last colour counts once the window has drawn it: a loaded
    // machine's window may draw late, which is no recording's fault.
    ASSERT_TRUE(c.fixture->waitForLine("paint 2266aa", Millis(10000)))
        << "the window did not draw its last colour";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const json stopped = stopRecording(rec);
    expectMovie(out, *started, stopped, c.codec, kLastColour);
  }
}

TEST_F(GnomeRecording, APauseIsCutOutOfTheMovie) {
  GtkFixture fixture(*session_, {"--title", "Record paused", "--app-id", "org.orvex.RecordPaused",
                                 "--size", "240x180", "--animate", "10"});
  const std::string out = file("paused.mp4");
  RecorderProcess rec(env(), {"--match", "Record paused", "--fps", "30", "--out", out});
  ASSERT_TRUE(rec.until("started", kRecorderStartTimeout));
  const auto start = Clock::now();
  recordWithAPause(rec);
  if (HasFatalFailure()) return;
  const double wall = Seconds(Clock::now() - start).count();
  const json stopped = stopRecording(rec);
  const double seconds = stopped["seconds"];
  EXPECT_NEAR(seconds, wall - 2.0, 0.6);
  EXPECT_NEAR(std::stod(probe(out)["format"]["duration"].get<std::string>()), seconds, 0.05);
}

TEST_F(GnomeRecording, SignalsStopLikeStopAndAKillLeavesAPlayableFile) {
  GtkFixture fixture(*session_, {"--title", "Record signals", "--app-id", "org.orvex.RecordSignals",
                                 "--size", "240x180", "--animate", "10"});
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const std::string out = file("signal.mp4");
    RecorderProcess rec(env(), {"--match", "Record signals", "--fps", "30", "--out", out});
    ASSERT_TRUE(rec.until("started", kRecorderStartTimeout));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::kill(rec.process().pid(), signal);
    std::optional<json> stopped = rec.next(kRecorderStopTimeout);
    if (!stopped) {
      // How it ended tells why no line came.
      const ExitStatus status = rec.finish();
      FAIL() << "no line after the signal; " << status.describe()
             << "; standard error: " << rec.err;
    }
    EXPECT_EQ((*stopped)["event"], "stopped") << stopped->dump();
    const ExitStatus status = rec.finish();
    EXPECT_TRUE(status.success()) << status.describe();
    EXPECT_EQ(rec.rest, "");
    EXPECT_EQ(rec.err, "");
    EXPECT_EQ(probe(out)["streams"].size(), 1u);
  }

  // Killed while the window changes, and while it is still (the shell
  // then sends nothing, and the file is still cut into fragments).
  struct Kill {
    int animate;
    int seconds;
    double minDuration;
  };
  for (const Kill& k : {Kill{10, 6, 3.0}, Kill{0, 4, 0.0}}) {
    SCOPED_TRACE(k.animate);
    fixture.command("animate " + std::to_string(k.animate));
    expectAKillLeavesAPlayableFile("Record signals", std::chrono::seconds(k.seconds),
                                   k.minDuration);
    if (HasFatalFailure()) return;
  }
}

TEST_F(GnomeRecording, LeavingProcessesOutOfADisplayOrAnAreaIsRefused) {
  GtkFixture fixture(*session_, {"--title", "Record excluded", "--app-id",
                                 "org.orvex.RecordExcluded", "--size", "240x180"});
  const std::string pid = std::to_string(fixture.pid());
  const std::string out = file("excluded.mp4");
  expectLeavingOutRefused(fixture.pid(), out);
  // A window recording leaves nothing out, so the option is no obstacle.
  RecorderProcess rec(env(), {"--match", "Record excluded", "--exclude-pid", pid, "--out", out});
  ASSERT_TRUE(rec.until("started", kRecorderStartTimeout));
  stopRecording(rec);
}

// The event log on GNOME: a tap, a typed word and a wheel turn sent through
// our own control mode, then presses and releases sent back to back through
// the session's own remote-desktop session (no pause between them: a
// sampled pointer would miss them), each logged at its point; the window's
// new bounds once it is maximized.
TEST_F(GnomeRecording, TheEventLogHasEveryClickKeyAndWheelClickAtItsPoint) {
  GtkFixture fixture(*session_, {"--title", "Record events", "--app-id", "org.orvex.RecordEvents",
                                 "--size", "400x300", "--animate", "10", "--text"});
  json row;
  const json list = listed();
  for (const json& w : list["windows"]) {
    if (w["title"] == "Record events") row = w;
  }
  ASSERT_FALSE(row.is_null());
  const double cx = row["x"].get<double>() + 100, cy = row["y"].get<double>() + 225;
  const std::string out = file("events.mp4"), events = file("events.jsonl");
  RecorderProcess rec(env(), {"--match", "Record events", "--fps", "30", "--out", out, "--events",
                              events, "--keys"});
  ASSERT_TRUE(rec.until("started", kRecorderStartTimeout));
  const auto control = [](const std::vector<std::string>& action, std::string_view input = {}) {
    std::vector<std::string> argv = {kSckMjpegProgram, "--control", "--match", "Record events"};
    argv.insert(argv.end(), action.begin(), action.end());
    const CommandResult r = runCommand(argv, env(), input, Millis(60000));
    EXPECT_TRUE(r.status.success()) << r.out << r.err;
  };
  // Every action at the same point, where the presses below happen too:
  // below the text field, whose menu a right click would open.
  control({"--action", "tap", "--x", "0.25", "--y", "0.75"});
  control({"--action", "type", "--x", "0.25", "--y", "0.75"}, "hey");
  control({"--action", "scroll", "--x", "0.25", "--y", "0.75", "--dy", "120"});
  for (const unsigned button : {0x110u, 0x111u, 0x112u}) {  // left, right, middle
    session_->pointerButton(button, true);
    session_->pointerButton(button, false);
  }
  // The events went to the recorder alone: another client on the bus that
  // did not ask gets none.
  const std::optional<GnomeSession::InputTake> other = session_->takeInputEvents();
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->watching);
  EXPECT_EQ(other->events, 0u);
  fixture.command("maximize");
  // Maximized once the client has drawn at the new size, which a loaded
  // machine may take a while to do; then time for the next bounds sample.
  const bool maximized = eventually(
      [] {
        const json now = listed();
        for (const json& w : now["windows"]) {
          if (w["title"] == "Record events" && w["w"].get<double>() > 1000) return true;
        }
        return false;
      },
      std::chrono::seconds(20));
  EXPECT_TRUE(maximized);
  // The log is written record by record: stop once the watcher's sample
  // has seen the new bounds (a loaded machine may take it past a second).
  const bool boundsLogged = eventually(
      [&events] {
        std::ifstream log(events);
        for (std::string line; std::getline(log, line);) {
          const json r = json::parse(line, nullptr, false);
          if (!r.is_discarded() && r.value("type", "") == "bounds" && r.value("w", 0.0) > 1000) {
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(20));
  EXPECT_TRUE(boundsLogged);
  const json stopped = stopRecording(rec);
  for (const json& line : rec.lines) EXPECT_NE(line["event"], "warning") << line.dump();

  std::vector<json> records;
  std::ifstream in(events);
  for (std::string line; std::getline(in, line);) records.push_back(json::parse(line));
  std::vector<std::string> clicks;
  std::string typed;
  int bounds = 0, cursors = 0, wheelClicks = 0;
  double lastEvent = 0;
  for (const json& r : records) {
    const std::string type = r["type"];
    const double t = r["t"].get<double>();
    EXPECT_GE(t, 0) << r.dump();
    EXPECT_LE(t, stopped["seconds"].get<double>()) << r.dump();
    if (type == "down" || type == "up" || type == "key" || type == "scroll") {
      EXPECT_GE(t, lastEvent) << r.dump();  // in the order they happened
      lastEvent = t;
    }
    if (type == "down" || type == "up" || type == "scroll") {
      EXPECT_NEAR(r["x"].get<double>(), cx, 1) << r.dump();
      EXPECT_NEAR(r["y"].get<double>(), cy, 1) << r.dump();
      EXPECT_NEAR(r["nx"].get<double>(), 0.25, 0.01) << r.dump();
      EXPECT_NEAR(r["ny"].get<double>(), 0.75, 0.01) << r.dump();
    }
    if (type == "down" || type == "up") {
      clicks.push_back(type + " " + r["button"].get<std::string>());
      if (type == "down") {
        EXPECT_EQ(r["shape"], "arrow");
      }
    } else if (type == "key") {
      EXPECT_EQ(r["mods"], json::array()) << r.dump();
      typed += r.value("key", std::string("?"));
      // The A-position layout's key codes: h 4, e 14, y 16.
      const std::string key = r.value("key", "");
      const int code = r["code"].get<int>();
      EXPECT_EQ(code, key == "h" ? 4 : key == "e" ? 14 : key == "y" ? 16 : -1) << r.dump();
    } else if (type == "scroll") {
      EXPECT_EQ(r["dy"], -1) << r.dump();  // downwards
      EXPECT_EQ(r["dx"], 0) << r.dump();
      ++wheelClicks;
    } else if (type == "cursor") {
      ++cursors;
    } else if (type == "bounds") {
      ++bounds;
      EXPECT_GT(r["w"].get<double>(), 1000) << r.dump();
    }
  }
  EXPECT_EQ(clicks,
            (std::vector<std::string>{"down left", "up left", "down left", "up left", "down right",
                                      "up right", "down middle", "up middle"}));
  EXPECT_EQ(typed, "hey");
  EXPECT_EQ(wheelClicks, 2);  // 120 pixels: two wheel clicks
  EXPECT_GE(cursors, 1);
  EXPECT_GE(bounds, 1);
}

// Sound through PipeWire's PulseAudio service: a tone played into the
// session's speakers is in an AAC track as long as the video.
TEST_F(GnomeRecording, SystemAudioRecordsTheSessionsSound) {
  GtkFixture fixture(*session_, {"--title", "Record sound", "--app-id", "org.orvex.RecordSound",
                                 "--size", "240x180", "--animate", "10"});
  const CommandResult server = runCommand({"pactl", "info"}, env(), {}, Millis(10000));
  ASSERT_TRUE(server.status.success()) << server.err << session_->log();
  json info;
  recordTone("Record sound", info);
  if (HasFatalFailure()) return;
  double video = 0, audio = 0;
  for (const json& st : info["streams"]) {
    const double d = std::stod(st["duration"].get<std::string>());
    if (st["codec_type"] == "audio") {
      EXPECT_EQ(st["codec_name"], "aac");
      audio = d;
    } else {
      video = d;
    }
  }
  EXPECT_NEAR(audio, video, 0.2);
  // The tone is there: far louder than silence.
  EXPECT_GT(meanVolume(file("sound.mp4")), -40.0);
}

// Sound straight from PipeWire on the session's clock: the bursts of the
// reference lie in the movie as far apart as the graph's clock says they
// reached the sink. Against the picture the figures are printed only: the
// shell stamps a screen-cast frame when it starts to paint it, and reports
// its presentation to GTK once the software renderer is done with it, up to
// hundreds of milliseconds later on a loaded machine, so the reference's
// picture time is no truth on a headless shell (the X11 tests hold the
// offset itself against an exact picture time).
TEST_F(GnomeRecording, SystemAudioHoldsTheReferencesBurstsWhereTheyHappen) {
  if (!AvReference::built()) {
    GTEST_SKIP() << "orvex-av-reference is not built (configure with ORVEX_BENCH=ON)";
  }
  AvReference reference(env(), {"--title", "Reference", "--size", "320x240"});
  for (int i = 0; i < 100 && !session_->showsWindowOf(reference.pid()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(session_->showsWindowOf(reference.pid()));
  const std::string out = file("bursts.mp4");
  RecorderProcess rec(env(),
                      {"--match", "Reference", "--fps", "30", "--system-audio", "--out", out});
  ASSERT_TRUE(rec.until("started", kRecorderStartTimeout))
      << (rec.lines.empty() ? "" : rec.lines.back().dump());
  // The capture is PipeWire's own monitor stream, which the PulseAudio path
  // never makes.
  const CommandResult dump = runCommand({"pw-dump"}, env(), {}, Millis(10000));
  EXPECT_NE(dump.out.find("\"stream.capture.sink\": true"), std::string::npos) << dump.out;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::vector<BurstTimes> bursts = reference.bursts(3, Millis(700));
  ASSERT_EQ(bursts.size(), 3u) << "the reference reported fewer bursts than asked for";
  stopRecording(rec);

  const std::vector<double> onsets = burstOnsets(out, 0);
  ASSERT_EQ(onsets.size(), bursts.size());
  for (size_t i = 1; i < bursts.size(); ++i) {
    const double apart = static_cast<double>(bursts[i].sound - bursts[i - 1].sound) / 1e9;
    EXPECT_NEAR(onsets[i] - onsets[i - 1], apart, 0.003) << "bursts " << i << " and " << i + 1;
  }
  const std::vector<double> changes = colourChanges(out);
  for (size_t i = 0; i < bursts.size() && i < changes.size(); ++i) {
    std::cout << "burst " << i + 1 << ": sound against picture in the movie "
              << std::lround((onsets[i] - changes[i]) * 1000) << " ms, reference "
              << (bursts[i].picture > 0
                      ? std::to_string(std::lround(bursts[i].expectedOffset() * 1000)) + " ms"
                      : std::string("unknown (no presentation time)"))
              << std::endl;
  }
}

}  // namespace
}  // namespace orvex::test
