// Sound in recordings on an X11 desktop that runs PipeWire: the real
// orvex-capture records an Xvfb of the test's own while PipeWire,
// WirePlumber and PipeWire's PulseAudio service of the test's own play what
// orvex-av-reference writes. The reference says, from PipeWire's own clock,
// when each burst reached the sink and when its window changed colour;
// ffmpeg finds both in the file.

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/av_reference.h"
#include "tests/harness/child_process.h"
#include "tests/harness/environment.h"
#include "tests/harness/movie_readings.h"
#include "tests/harness/programs.h"
#include "tests/harness/recorder_process.h"
#include "tests/harness/sound_session.h"
#include "tests/harness/xvfb_server.h"

namespace orvex::test {
namespace {

using nlohmann::json;

// A recording's error against the reference, in seconds, beyond which a
// burst counts as misplaced: the goal is 20 ms; the rest is room for a
// loaded machine (the X11 grab of the new colour waits for its frame slot).
constexpr double kMaxError = 0.035;
constexpr int kRate = 48000;

int64_t monotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The first channel of the n-th audio stream, as ffmpeg decodes it.
std::vector<float> decodeSound(const std::string& file, int audioStream) {
  const CommandResult r =
      runCommand({"ffmpeg", "-v", "error", "-i", file, "-map", "0:a:" + std::to_string(audioStream),
                  "-af", "pan=mono|c0=c0", "-ar", std::to_string(kRate), "-f", "f32le", "-"},
                 childEnvironment(""), {}, Millis(120000));
  EXPECT_TRUE(r.status.success()) << r.err;
  std::vector<float> samples(r.out.size() / sizeof(float));
  std::memcpy(samples.data(), r.out.data(), samples.size() * sizeof(float));
  return samples;
}

// Root-mean-square level of the sound between two times (seconds).
double level(const std::vector<float>& sound, double from, double to) {
  const auto begin = static_cast<size_t>(std::max(0.0, from) * kRate);
  const auto end = std::min(sound.size(), static_cast<size_t>(std::max(0.0, to) * kRate));
  if (end <= begin) return 0;
  double sum = 0;
  for (size_t i = begin; i < end; ++i) sum += static_cast<double>(sound[i]) * sound[i];
  return std::sqrt(sum / static_cast<double>(end - begin));
}

// The share of the 10 ms pieces between two times that are near silence.
double silentShare(const std::vector<float>& sound, double from, double to) {
  int pieces = 0, silent = 0;
  for (double t = from; t + 0.01 <= to; t += 0.01) {
    ++pieces;
    if (level(sound, t, t + 0.01) < 0.005) ++silent;
  }
  return pieces > 0 ? static_cast<double>(silent) / pieces : 0;
}

class PipeWireAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!AvReference::built()) {
      GTEST_SKIP() << "orvex-av-reference is not built (configure with ORVEX_BENCH=ON)";
    }
  }

  std::vector<std::string> env() const { return sound_.environment(screen_.environment()); }

  // Whether a recorder's stream reads the default sink's monitor through
  // PipeWire's own API: the PulseAudio path never asks for that.
  bool capturesTheSinkNatively() const {
    const std::string dump = sound_.tool({"pw-dump"});
    if (dump.empty()) return false;
    for (const json& object : json::parse(dump)) {
      const json props = object.value("info", json::object()).value("props", json::object());
      const json capture = props.value("stream.capture.sink", json());
      if (props.value("node.name", "") == "orvex-capture" &&
          (capture == true || capture == "true")) {
        return true;
      }
    }
    return false;
  }

  XvfbServer screen_;
  SoundSession sound_;
  TempDir dir_;
};

TEST_F(PipeWireAudioTest, SystemAudioRecordsTheReferencesBurstsWhereTheyHappen) {
  AvReference reference(env(), {"--x11", "--title", "Reference", "--size", "320x240"});
  const std::string out = dir_.file("bursts.mp4");
  RecorderProcess rec(env(),
                      {"--match", "Reference", "--fps", "30", "--system-audio", "--out", out});
  std::optional<json> started = rec.until("started", kRecorderStartTimeout);
  ASSERT_TRUE(started) << rec.finish().describe() << rec.err << sound_.log();
  EXPECT_EQ((*started)["audio"], true);
  EXPECT_TRUE(capturesTheSinkNatively()) << sound_.tool({"pw-dump"});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::vector<BurstTimes> bursts = reference.bursts(3, Millis(700));
  ASSERT_EQ(bursts.size(), 3u);
  rec.stop();

  const json info = probe(out);
  ASSERT_EQ(info["streams"].size(), 2u);
  EXPECT_EQ(info["streams"][1]["codec_name"], "aac");
  EXPECT_EQ(info["streams"][1]["channels"], 2);
  EXPECT_EQ(info["streams"][1]["sample_rate"], "48000");
  expectBurstsInPlace(out, 0, bursts, kMaxError);
}

// A null device that gives what is played into it (a null sink of the
// duplex class, so that the session manager links a player to it and a
// recorder from it) as the default source: the microphone track holds the
// tone the reference plays into it, and its bursts in place.
TEST_F(PipeWireAudioTest, TheMicrophoneTrackRecordsANullSourcesTone) {
  sound_.tool({"pactl", "load-module", "module-null-sink", "sink_name=orvex_mic",
               "media.class=Audio/Duplex", "channels=1", "channel_map=mono"});
  sound_.tool({"pactl", "set-default-source", "orvex_mic"});
  ASSERT_EQ(sound_.tool({"pactl", "get-default-source"}), "orvex_mic\n") << sound_.log();
  AvReference reference(env(), {"--x11", "--title", "Reference", "--size", "320x240", "--target",
                                "orvex_mic", "--tone"});
  const std::string out = dir_.file("mic.mp4");
  RecorderProcess rec(env(), {"--match", "Reference", "--fps", "30", "--mic", "--out", out});
  std::optional<json> started = rec.until("started", kRecorderStartTimeout);
  ASSERT_TRUE(started) << rec.finish().describe() << rec.err << sound_.log();
  EXPECT_EQ((*started)["mic"], true);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::vector<BurstTimes> bursts = reference.bursts(2, Millis(700));
  ASSERT_EQ(bursts.size(), 2u);
  rec.stop();

  const json info = probe(out);
  ASSERT_EQ(info["streams"].size(), 2u);
  EXPECT_EQ(info["streams"][1]["channels"], 1);
  // The 440 Hz tone at 0.2 (0.14 RMS) before the first burst.
  const std::vector<float> sound = decodeSound(out, 0);
  const std::vector<double> onsets = burstOnsets(out, 0);
  ASSERT_FALSE(onsets.empty());
  EXPECT_NEAR(level(sound, onsets[0] - 0.6, onsets[0] - 0.1), 0.14, 0.03);
  expectBurstsInPlace(out, 0, bursts, kMaxError);
}

// The graph stops for 2 s while recording (no cycle runs, as when the
// sink's driver suspends) and resumes: the track keeps silence where the
// graph stood still, and the sound after it, the second burst, where it
// happened rather than 2 s early.
TEST_F(PipeWireAudioTest, AGraphThatStopsLeavesSilenceWhereItStood) {
  AvReference reference(env(), {"--x11", "--title", "Reference", "--size", "320x240", "--tone"});
  const std::string out = dir_.file("gap.mp4");
  RecorderProcess rec(env(),
                      {"--match", "Reference", "--fps", "30", "--system-audio", "--out", out});
  ASSERT_TRUE(rec.until("started", kRecorderStartTimeout)) << rec.finish().describe() << rec.err;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<BurstTimes> bursts;
  std::optional<BurstTimes> first = reference.burst();
  ASSERT_TRUE(first);
  bursts.push_back(*first);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const int64_t stoppedAt = monotonicNanos();
  ASSERT_TRUE(sound_.stallGraph(Millis(2000))) << sound_.log();
  const int64_t resumedAt = monotonicNanos();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  std::optional<BurstTimes> second = reference.burst();
  ASSERT_TRUE(second);
  bursts.push_back(*second);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  rec.stop();

  expectBurstsInPlace(out, 0, bursts, kMaxError);
  // Where the graph stood still, on the movie's timeline: from the first
  // colour change, which the reference dates.
  const std::vector<double> changes = colourChanges(out);
  ASSERT_FALSE(changes.empty());
  const double stopped = changes[0] + static_cast<double>(stoppedAt - bursts[0].picture) / 1e9;
  const double resumed = changes[0] + static_cast<double>(resumedAt - bursts[0].picture) / 1e9;
  // Silence while it stood, the tone on either side. The null sink's first
  // cycles after such a stall may carry times inside it (seen: up to a
  // tenth of the stretch holds sound), so most of it, not all, is silent.
  const std::vector<float> sound = decodeSound(out, 0);
  EXPECT_GT(silentShare(sound, stopped + 0.15, resumed - 0.15), 0.75)
      << "the graph stood still from " << stopped << " s to " << resumed << " s";
  EXPECT_GT(level(sound, stopped - 0.4, stopped - 0.15), 0.1);
  EXPECT_GT(level(sound, resumed + 0.15, resumed + 0.4), 0.1);
}

// WirePlumber puts a dummy sink in place of the last one that goes, so a
// PipeWire desktop always has a default sink and source; when its
// "default" metadata names none (no session manager has set it yet), the
// recorder ends at once with the errors the PulseAudio path gives.
TEST_F(PipeWireAudioTest, WithoutADefaultDeviceTheRecorderEndsWithTheUsualError) {
  AvReference reference(env(), {"--x11", "--title", "Reference", "--size", "320x240"});
  for (const char* key : {"default.audio.sink", "default.audio.source"}) {
    sound_.tool({"pw-metadata", "0", key, "-d"});
  }
  struct Case {
    std::string flag;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"--system-audio",
       "cannot capture system audio: the audio server has no default output to listen to (No "
       "such entity)"},
      {"--mic",
       "cannot capture the microphone: the audio server has no default input (No such "
       "entity)"},
  };
  for (const Case& c : cases) {
    const std::string out = dir_.file("none.mp4");
    CommandResult r = runCommand({kCaptureProgram, "--match", "Reference", "--out", out, c.flag},
                                 env(), {}, Millis(60000));
    EXPECT_EQ(r.status.code, 1) << r.status.describe();
    ASSERT_FALSE(r.out.empty()) << c.flag;
    const json line = json::parse(r.out);
    EXPECT_EQ(line["event"], "error");
    EXPECT_EQ(line["error"], c.error) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;  // one line
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace orvex::test
