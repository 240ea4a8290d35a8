// Sound in recordings end to end: the real orvex-capture records fixture
// windows on an Xvfb of the test's own while a PulseAudio server of the
// test's own (no system daemon, a private runtime directory, null sinks)
// plays what the test generates through pacat. ffprobe and ffmpeg read the
// files: track order and settings, and whether sound and picture agree.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/ffmpeg_movie_writer.h"
#include "tests/harness/child_process.h"
#include "tests/harness/environment.h"
#include "tests/harness/fixture_process.h"
#include "tests/harness/movie_readings.h"
#include "tests/harness/programs.h"
#include "tests/harness/recorder_process.h"
#include "tests/harness/xvfb_server.h"

// Last: Xlib's macros would collide with the names above.
#include <X11/Xlib.h>
#undef Bool
#undef Status
#undef None

namespace orvex::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kRate = 48000;

// ---- a PulseAudio server of the test's own -----------------------------------

// Two null sinks: "speakers", the default sink, whose monitor is system
// audio, and "microphone", whose monitor is the default source. Reached only
// through its own socket; runs as root in CI, so it is told not to look for
// a system bus or an X session (-n: only the modules listed here).
class PulseServer {
 public:
  PulseServer() {
    const std::string config = dir_.file("server.pa");
    std::ofstream(config) << "load-module module-null-sink sink_name=speakers rate=48000 "
                             "channels=2\n"
                             "load-module module-null-sink sink_name=microphone rate=48000 "
                             "channels=1\n"
                             "set-default-sink speakers\n"
                             "set-default-source microphone.monitor\n"
                             "load-module module-native-protocol-unix auth-anonymous=1 socket="
                          << socket() << "\n";
    ::mkdir(dir_.file("home").c_str(), 0700);
    ::mkdir(dir_.file("runtime").c_str(), 0700);
    ChildOptions options;
    options.argv = {"pulseaudio",
                    "-n",
                    "--daemonize=no",
                    "--system=false",
                    "--exit-idle-time=-1",
                    "--use-pid-file=no",
                    "--disallow-exit=yes",
                    "--log-target=stderr",
                    "-F",
                    config};
    options.env = environment();
    options.stderrFile = dir_.file("server.log");
    process_ = std::make_unique<ChildProcess>(options);
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
      struct stat st {};
      if (::stat(socket().c_str(), &st) == 0 &&
          runCommand({"pactl", "info"}, environment(), {}, Millis(5000)).status.success()) {
        return;
      }
      if (!process_->running()) break;
      std::this_thread::sleep_for(Millis(100));
    }
    std::ifstream log(dir_.file("server.log"));
    std::stringstream text;
    text << log.rdbuf();
    throw std::runtime_error("the audio server did not start: " + text.str());
  }

  std::string socket() const { return dir_.file("native"); }
  // What a client of this server (and of nothing else) needs.
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env = extra;
    for (std::string entry :
         {"PULSE_SERVER=unix:" + socket(), "HOME=" + dir_.file("home"),
          "XDG_RUNTIME_DIR=" + dir_.file("runtime"), "PULSE_RUNTIME_PATH=" + dir_.file("runtime"),
          "XDG_CONFIG_HOME=" + dir_.file("home")}) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool given = false;
      for (const std::string& e : extra) given = given || e.rfind(name, 0) == 0;
      if (!given) env.push_back(entry);
    }
    return env;
  }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
};

// ---- sound the test plays ------------------------------------------------------

enum class Sound { silence, tone, noise };

constexpr double kToneAmplitude = 0.2;
constexpr double kTickAmplitude = 0.55;
constexpr double kBurstAmplitude = 0.9;
constexpr int64_t kTickEvery = kRate / 10;  // 100 ms
constexpr int64_t kTickLength = kRate / 1000;
constexpr int64_t kBurstLength = kRate / 4;
// Players start this long before a recording: a null sink that had no
// client renders far ahead (hundreds of milliseconds), and sound written
// while its latency comes down is heard that much later (near silence in
// the first second of a recording that starts at once).
constexpr std::chrono::seconds kSettle{2};

// Plays generated sound into a sink through pacat, written as it is
// played, so that what the test asks for is heard within a few tens of
// milliseconds. The tone is a quiet 440 Hz with a short louder
// 2 kHz tick every 100 ms, whose spacing in a recording shows any sound
// lost or doubled; a burst is a loud 1 kHz for 250 ms.
class Player {
 public:
  // Whether pacat can be given a real-time priority here (as root in CI).
  static bool realtime() {
    static const bool allowed =
        runCommand({"chrt", "-f", "10", "true"}, childEnvironment("")).status.success();
    return allowed;
  }

  Player(const PulseServer& server, const std::string& sink, int channels, Sound sound)
      : channels_(channels), sound_(sound) {
    ChildOptions options;
    options.argv =
        realtime() ? std::vector<std::string>{"chrt", "-f", "10"} : std::vector<std::string>{};
    options.argv.insert(options.argv.end(),
                        {"pacat", "--playback", "--raw", "--device=" + sink, "--format=float32le",
                         "--rate=48000", "--channels=" + std::to_string(channels),
                         "--latency-msec=30", "--stream-name=orvex-test"});
    options.env = server.environment();
    options.pipeStdin = true;
    process_ = std::make_unique<ChildProcess>(options);
    thread_ = std::thread([this] { run(); });
  }
  ~Player() {
    stop_ = true;
    thread_.join();
    process_->closeStdin();
  }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // A burst starts with the next sample written, then sound continues.
  void burst(Sound then) {
    std::lock_guard<std::mutex> guard(lock_);
    burstAt_ = written_;
    soundFrom_ = written_;
    sound_ = then;
  }

 private:
  // Noise differs between channels, so that a stereo encoder gets no
  // easy ride.
  float sampleAt(int64_t i) const {
    const double t = static_cast<double>(i) / kRate;
    if (burstAt_ >= 0 && i >= burstAt_ && i < burstAt_ + kBurstLength) {
      return static_cast<float>(kBurstAmplitude * std::sin(2 * M_PI * 1000 * t));
    }
    switch (sound_) {
      case Sound::silence:
        return 0;
      case Sound::tone:
        if ((i - soundFrom_) % kTickEvery < kTickLength) {
          return static_cast<float>(kTickAmplitude * std::sin(2 * M_PI * 2000 * t));
        }
        return static_cast<float>(kToneAmplitude * std::sin(2 * M_PI * 440 * t));
      case Sound::noise:
        noise_ ^= noise_ << 13;
        noise_ ^= noise_ >> 7;
        noise_ ^= noise_ << 17;
        return static_cast<float>(0.3 * (static_cast<double>(noise_ % 20001) / 10000.0 - 1.0));
    }
    return 0;
  }

  // Keeps the pipe to pacat nearly empty: pacat drains it as the server
  // asks for sound, so a sample written now is heard after the pipe's few
  // milliseconds and pacat's own buffer, however late pacat started.
  void run() {
    // Other tests run beside this one: a player starved of the processor
    // would leave gaps in what it plays, which the recording would then show.
    sched_param priority{};
    priority.sched_priority = 10;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
    constexpr int64_t kChunk = kRate / 200;  // 5 ms
    const int kLowWater = static_cast<int>(kChunk * channels_ * sizeof(float)) * 3;
    std::vector<float> chunk(static_cast<size_t>(kChunk * channels_));
    while (!stop_) {
      int queued = 0;
      if (::ioctl(process_->stdinFd(), FIONREAD, &queued) != 0 || queued >= kLowWater) {
        std::this_thread::sleep_for(Millis(1));
        continue;
      }
      {
        std::lock_guard<std::mutex> guard(lock_);
        for (int64_t f = 0; f < kChunk; ++f) {
          const float v = sampleAt(written_ + f);
          for (int c = 0; c < channels_; ++c) {
            chunk[static_cast<size_t>(f * channels_ + c)] =
                sound_ == Sound::noise && c > 0 ? sampleAt(written_ + f) : v;
          }
        }
        written_ += kChunk;
      }
      if (!process_->writeStdin(std::string_view(reinterpret_cast<const char*>(chunk.data()),
                                                 chunk.size() * sizeof(float)))) {
        return;
      }
    }
  }

  const int channels_;
  std::unique_ptr<ChildProcess> process_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  int64_t written_ = 0;    // guarded by lock_
  int64_t burstAt_ = -1;   // guarded by lock_
  int64_t soundFrom_ = 0;  // guarded by lock_
  Sound sound_;            // guarded by lock_
  mutable uint64_t noise_ = 88172645463325252ULL;
};

// How long the server says a sample the player writes now waits before it
// is heard: the player's buffer and the sink's latency, in seconds (the only
// playing stream is the player's). For the figures, not for assertions.
double playerLatency(const PulseServer& server) {
  CommandResult r = runCommand({"pactl", "list", "sink-inputs"}, server.environment({"LC_ALL=C"}));
  double seconds = 0;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    for (const char* key : {"Buffer Latency: ", "Sink Latency: "}) {
      const size_t at = line.find(key);
      if (at != std::string::npos) seconds += std::stod(line.substr(at + std::strlen(key))) / 1e6;
    }
  }
  return seconds;
}

// Records what a sink really plays, through pacat from its monitor: the
// reference a recording is held against. A player starved of the processor
// for longer than its buffer lasts leaves a gap in what is heard (seen on a
// busy machine: about 10 ms); the recording must show that gap, and nothing
// more.
class Listener {
 public:
  Listener(const PulseServer& server, const std::string& sink, std::string file)
      : file_(std::move(file)) {
    ChildOptions options;
    options.argv = Player::realtime() ? std::vector<std::string>{"chrt", "-f", "10"}
                                      : std::vector<std::string>{};
    options.argv.insert(
        options.argv.end(),
        {"pacat", "--record", "--raw", "--device=" + sink + ".monitor", "--format=float32le",
         "--rate=48000", "--channels=1", "--latency-msec=10", "--stream-name=orvex-test-listener"});
    options.env = server.environment();
    options.stdoutFile = file_;
    process_ = std::make_unique<ChildProcess>(options);
  }

  // Everything heard so far, and no more listening.
  std::vector<float> stop() {
    process_->stop();
    std::ifstream in(file_, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }

 private:
  std::string file_;
  std::unique_ptr<ChildProcess> process_;
};

// ---- independent readings of the file -------------------------------------------

double number(const json& value) {
  return value.is_string() ? std::stod(value.get<std::string>()) : value.get<double>();
}

// The first channel of one track as ffmpeg decodes it (edit lists
// applied), from the movie's start.
std::vector<float> decodeSound(const std::string& file, int stream) {
  CommandResult r =
      runCommand({"ffmpeg", "-v", "error", "-i", file, "-map", "0:" + std::to_string(stream), "-af",
                  "pan=mono|c0=c0", "-ar", "48000", "-f", "f32le", "-"},
                 childEnvironment(""), {}, Millis(120000));
  EXPECT_TRUE(r.status.success()) << r.err;
  std::vector<float> samples(r.out.size() / sizeof(float));
  std::memcpy(samples.data(), r.out.data(), samples.size() * sizeof(float));
  return samples;
}

// Each picture's time and mean luma in a small square of it.
struct Picture {
  double time = 0;
  double luma = 0;
};
std::vector<Picture> pictures(const std::string& file, long x, long y) {
  CommandResult r = runCommand(
      {"ffmpeg", "-hide_banner", "-nostats", "-i", file, "-map", "0:v", "-vf",
       "crop=8:8:" + std::to_string(x) + ":" + std::to_string(y) + ",showinfo", "-f", "null", "-"},
      childEnvironment(""), {}, Millis(120000));
  EXPECT_TRUE(r.status.success()) << r.err;
  std::vector<Picture> found;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    const size_t t = line.find("pts_time:");
    const size_t m = line.find("mean:[");
    if (t == std::string::npos || m == std::string::npos) continue;
    found.push_back({std::stod(line.substr(t + 9)), std::stod(line.substr(m + 6))});
  }
  return found;
}

// First time from `from` on at which the picture's luma passes the level
// (upwards when rising, else downwards); negative when it never does.
double firstPicture(const std::vector<Picture>& all, double from, double level, bool rising) {
  for (const Picture& p : all) {
    if (p.time >= from && (rising ? p.luma > level : p.luma < level)) return p.time;
  }
  return -1;
}

// First sample from `from` on whose magnitude passes the level; -1 if none.
int64_t firstLoud(const std::vector<float>& sound, int64_t from, float level) {
  for (size_t i = static_cast<size_t>(std::max<int64_t>(0, from)); i < sound.size(); ++i) {
    if (std::fabs(sound[i]) > level) return static_cast<int64_t>(i);
  }
  return -1;
}

// The ticks between two samples: where each group of samples louder than
// the tone but quieter than a burst peaks.
std::vector<int64_t> ticks(const std::vector<float>& sound, int64_t from, int64_t to) {
  std::vector<int64_t> found;
  int64_t peak = -1;
  for (int64_t i = from; i < to; ++i) {
    const float v = std::fabs(sound[static_cast<size_t>(i)]);
    if (v > 0.4f) {
      if (peak < 0 || i - peak > kRate / 50) {
        found.push_back(i);
        peak = i;
      } else if (v > std::fabs(sound[static_cast<size_t>(found.back())])) {
        found.back() = i;
      }
      peak = i;
    }
  }
  return found;
}

// The stretches of at least 5 ms between two samples in which the sound
// is quieter than half the tone.
int quietStretches(const std::vector<float>& sound, int64_t from, int64_t to) {
  const int64_t w = kRate / 200;
  int found = 0;
  int64_t lastQuiet = -w;
  for (int64_t i = std::max<int64_t>(0, from); i + w <= to; i += w / 2) {
    double sum = 0;
    for (int64_t j = i; j < i + w; ++j)
      sum += sound[static_cast<size_t>(j)] * sound[static_cast<size_t>(j)];
    if (std::sqrt(sum / static_cast<double>(w)) < kToneAmplitude / 2) {
      if (i - lastQuiet > w) ++found;
      lastQuiet = i;
    }
  }
  return found;
}

// How recorded ticks line up with heard ones: the first `front` recorded
// ticks lie where heard ticks lie when both are timed from the first burst,
// the last `back` where heard ticks lie when timed from the second. A
// recording that is what was heard with one stretch cut out (the pause)
// has front + back >= the number of ticks; a tick lost, doubled or moved
// anywhere else breaks both runs.
struct TickAlignment {
  size_t front = 0;
  size_t back = 0;
};
TickAlignment alignTicks(const std::vector<int64_t>& recorded, int64_t recordedFirst,
                         int64_t recordedSecond, const std::vector<int64_t>& heard,
                         int64_t heardFirst, int64_t heardSecond) {
  auto heardNear = [&](int64_t at) {
    auto it = std::lower_bound(heard.begin(), heard.end(), at - kRate / 1000);
    return it != heard.end() && *it <= at + kRate / 1000;
  };
  TickAlignment a;
  while (a.front < recorded.size() && heardNear(recorded[a.front] - recordedFirst + heardFirst)) {
    ++a.front;
  }
  while (a.back < recorded.size() &&
         heardNear(recorded[recorded.size() - 1 - a.back] - recordedSecond + heardSecond)) {
    ++a.back;
  }
  return a;
}

// ---- tests ------------------------------------------------------------------------

class AudioRecordingTest : public ::testing::Test {
 protected:
  XvfbServer screen_;
  PulseServer audio_;
  TempDir dir_;
};

struct TrackCase {
  bool systemAudio;
  bool mic;
  bool openbox;
};

class AudioTracksTest : public AudioRecordingTest,
                        public ::testing::WithParamInterface<TrackCase> {};

TEST_P(AudioTracksTest, TracksFollowTheVideoInOrderWithTheirSettings) {
  const TrackCase c = GetParam();
  std::unique_ptr<OpenboxSession> openbox;
  if (c.openbox) openbox = std::make_unique<OpenboxSession>(screen_);
  Fixture fixture(screen_, {"--title", "Sound", "--geometry", "320x240+20+20", "--animate"});
  // Noise, for which the encoder spends what its bit rate allows.
  Player speakers(audio_, "speakers", 2, Sound::noise);
  Player microphone(audio_, "microphone", 1, Sound::noise);
  std::this_thread::sleep_for(kSettle);
  const std::string out = dir_.file("tracks.mp4");
  std::vector<std::string> args = {
      "--window-id", std::to_string(fixture.window()), "--fps", "30", "--out", out};
  if (c.systemAudio) args.push_back("--system-audio");
  if (c.mic) args.push_back("--mic");
  RecorderProcess rec(screen_, args, audio_.environment());
  std::optional<json> started = rec.until("started", kRecorderStartTimeout);
  ASSERT_TRUE(started) << rec.finish().describe() << rec.err;
  EXPECT_EQ((*started)["audio"], c.systemAudio);
  EXPECT_EQ((*started)["mic"], c.mic);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  rec.say("stop");
  std::optional<json> stopped = rec.until("stopped", kRecorderStopTimeout);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(rec.finish().success());
  EXPECT_EQ(rec.err, "");

  json info = probe(out);
  struct Track {
    int channels;
    double bitRate;
  };
  std::vector<Track> expected;
  if (c.systemAudio) expected.push_back({2, 192000});
  if (c.mic) expected.push_back({1, 128000});
  ASSERT_EQ(info["streams"].size(), expected.size() + 1);
  EXPECT_EQ(info["streams"][0]["codec_type"], "video");
  const double videoSeconds = number(info["streams"][0]["duration"]);
  EXPECT_NEAR(videoSeconds, (*stopped)["seconds"].get<double>(), 0.05);
  for (size_t i = 0; i < expected.size(); ++i) {
    const json& s = info["streams"][i + 1];
    EXPECT_EQ(s["codec_type"], "audio") << i;
    EXPECT_EQ(s["codec_name"], "aac") << i;
    EXPECT_EQ(s["profile"], "LC") << i;
    EXPECT_EQ(number(s["sample_rate"]), 48000) << i;
    EXPECT_EQ(s["channels"], expected[i].channels) << i;
    EXPECT_NEAR(number(s["bit_rate"]), expected[i].bitRate, expected[i].bitRate * 0.15) << i;
    EXPECT_NEAR(number(s["duration"]), videoSeconds, 0.15) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Tracks, AudioTracksTest,
                         ::testing::Values(TrackCase{true, false, false},
                                           TrackCase{false, true, true},
                                           TrackCase{true, true, false}),
                         [](const ::testing::TestParamInfo<TrackCase>& param) {
                           std::string name = param.param.systemAudio ? "system" : "";
                           if (param.param.mic) name += name.empty() ? "mic" : "_and_mic";
                           return name + (param.param.openbox ? "_openbox" : "_bare");
                         });

// The colour of the fixture window changes the moment a burst of sound
// starts, at the start of the recording and again after more than 30 s of
// continuous tone with a pause in between; in the file, each burst must
// begin within 100 ms of its colour change, and the tone between them must
// be what the sink played, without a gap or a repeat of the recorder's own.
TEST_F(AudioRecordingTest, SoundAndPictureStayTogetherAcrossAPause) {
  Fixture fixture(screen_, {"--title", "Sync", "--geometry", "320x240+20+20", "--color", "3366cc"});
  Display* display = screen_.display();
  GC gc = XCreateGC(display, fixture.window(), 0, nullptr);
  auto paint = [&](unsigned long rgb) {
    XSetForeground(display, gc, rgb);
    XFillRectangle(display, fixture.window(), gc, 0, 0, 320, 240);
    XSync(display, False);
  };
  Player speakers(audio_, "speakers", 2, Sound::silence);
  Listener listener(audio_, "speakers", dir_.file("heard.raw"));
  std::this_thread::sleep_for(kSettle);
  const std::string out = dir_.file("sync.mp4");
  RecorderProcess rec(screen_,
                      {"--window-id", std::to_string(fixture.window()), "--fps", "30",
                       "--system-audio", "--out", out},
                      audio_.environment());
  ASSERT_TRUE(rec.until("started", kRecorderStartTimeout));
  std::this_thread::sleep_for(std::chrono::seconds(1));

  speakers.burst(Sound::tone);
  const auto firstBurstAt = Clock::now();
  paint(0xff0000);  // blue to red
  const double firstPlayerLatency = playerLatency(audio_);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  rec.say("pause");
  ASSERT_TRUE(rec.until("paused", Millis(5000)));
  const auto pausedAt = Clock::now();
  // Half a tick's spacing more than whole seconds, so that the ticks after
  // the cut fall between those before it: the cut shows, and where.
  std::this_thread::sleep_for(std::chrono::milliseconds(3050));
  rec.say("resume");
  ASSERT_TRUE(rec.until("resumed", Millis(5000)));
  const double pausedFor = Seconds(Clock::now() - pausedAt).count();
  std::this_thread::sleep_for(std::chrono::seconds(21));  // 31 s of tone, 3 s of it paused

  speakers.burst(Sound::tone);
  paint(0x00ff00);  // red to green
  const double secondPlayerLatency = playerLatency(audio_);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  rec.say("stop");
  ASSERT_TRUE(rec.until("stopped", kRecorderStopTimeout));
  EXPECT_TRUE(rec.finish().success());
  EXPECT_EQ(rec.err, "");
  XFreeGC(display, gc);
  const std::vector<float> heard = listener.stop();

  // Blue, red and green differ clearly in luma (about 100, 63 and 173).
  const std::vector<Picture> video = pictures(out, 156, 116);
  const double red = firstPicture(video, 0, 80, false);
  const double green = firstPicture(video, red + 1, 140, true);
  ASSERT_GE(red, 0);
  ASSERT_GE(green, 0);

  const std::vector<float> sound = decodeSound(out, 1);
  const int64_t onset = firstLoud(sound, 0, 0.7f);
  ASSERT_GE(onset, 0);
  const int64_t secondOnset = firstLoud(sound, onset + kBurstLength + kRate / 10, 0.7f);
  ASSERT_GE(secondOnset, 0);
  const double firstOffset = static_cast<double>(onset) / kRate - red;
  const double secondOffset = static_cast<double>(secondOnset) / kRate - green;
  // The offset includes the player's own latency: the sound was heard that
  // much after the colour changed.
  std::cout << "audio/video offset (sound later when positive): at the start "
            << std::lround(firstOffset * 1000) << " ms, after the pause "
            << std::lround(secondOffset * 1000) << " ms; player latency "
            << std::lround(firstPlayerLatency * 1000) << " ms and "
            << std::lround(secondPlayerLatency * 1000) << " ms" << std::endl;
  EXPECT_LT(std::fabs(firstOffset), 0.1);
  EXPECT_LT(std::fabs(secondOffset), 0.1);

  // Between the bursts: what the sink played, the pause cut out and nothing
  // more. Ticks are 1 ms long, so their spacing shows any sound lost,
  // doubled or moved; quiet stretches show lost sound between ticks.
  const int64_t heardOnset = firstLoud(heard, 0, 0.7f);
  ASSERT_GE(heardOnset, 0);
  const int64_t heardSecondOnset = firstLoud(heard, heardOnset + kBurstLength + kRate / 10, 0.7f);
  ASSERT_GE(heardSecondOnset, 0);
  EXPECT_NEAR(static_cast<double>(secondOnset - onset) / kRate,
              static_cast<double>(heardSecondOnset - heardOnset) / kRate - pausedFor, 0.025);

  const int64_t afterBurst = kBurstLength + kRate / 100;
  const std::vector<int64_t> recordedTicks =
      ticks(sound, onset + afterBurst, secondOnset - kRate / 200);
  const std::vector<int64_t> heardTicks =
      ticks(heard, heardOnset + afterBurst, heardSecondOnset - kRate / 200);
  ASSERT_GT(recordedTicks.size(), 250u);
  const TickAlignment aligned =
      alignTicks(recordedTicks, onset, secondOnset, heardTicks, heardOnset, heardSecondOnset);
  ASSERT_GE(aligned.front + aligned.back, recordedTicks.size())
      << recordedTicks.size() << " ticks recorded, " << heardTicks.size() << " heard; "
      << aligned.front << " in place from the first burst on, " << aligned.back
      << " back from the second";
  // The cut lies where the pause began, give or take the time the "paused"
  // line took to come and a tick's spacing; a pause of whole tick spacings
  // leaves every tick in place from both bursts, and no cut to see.
  const double pausedAfter = Seconds(pausedAt - firstBurstAt).count();
  if (aligned.front < recordedTicks.size()) {
    EXPECT_NEAR(static_cast<double>(recordedTicks[aligned.front] - onset) / kRate, pausedAfter,
                0.25);
  }
  EXPECT_LE(quietStretches(sound, onset + afterBurst, secondOnset),
            quietStretches(heard, heardOnset + afterBurst, heardSecondOnset));
  // And after the second burst to the end of the recording.
  const int64_t tail = static_cast<int64_t>(sound.size()) - kRate / 10 - secondOnset;
  ASSERT_LT(heardSecondOnset + tail, static_cast<int64_t>(heard.size()));
  EXPECT_LE(quietStretches(sound, secondOnset + afterBurst, secondOnset + tail),
            quietStretches(heard, heardSecondOnset + afterBurst, heardSecondOnset + tail));
}

// A 64×48 H.264 writer for the writer's own tests, and a grey NV12
// picture to give it.
std::unique_ptr<MovieWriter> smallWriter(const std::string& file, bool rewrite) {
  media::FfmpegWriterOptions options;
  options.rewriteAtFinish = rewrite;
  return media::FfmpegMovieWriterFactory(options).makeWriter(file);
}

VideoSettings smallVideo(int fps) {
  VideoSettings video;
  video.width = 64;
  video.height = 48;
  video.averageBitRate = 8'000'000;
  video.expectedSourceFrameRate = fps;
  video.maxKeyFrameInterval = 2 * fps;
  video.profileLevel = VideoProfileLevel::h264HighAutoLevel;
  return video;
}

PixelBufferRef greyPicture() {
  auto picture = std::make_shared<PixelBuffer>();
  auto bytes = std::make_shared<std::vector<uint8_t>>(64 * 48 * 3 / 2, 128);
  picture->format = PixelFormat::nv12VideoRange;
  picture->width = 64;
  picture->height = 48;
  picture->planeCount = 2;
  picture->planes[0] = {bytes->data(), 64, 64, 48};
  picture->planes[1] = {bytes->data() + 64 * 48, 64, 32, 24};
  picture->storage = bytes;
  return picture;
}

// Ends the session at the given time and waits for the file.
void finishSmallWriter(MovieWriter& writer, const std::vector<MovieWriterInput*>& inputs,
                       MediaTime end) {
  for (MovieWriterInput* input : inputs) input->markAsFinished();
  writer.endSession(end);
  std::promise<void> done;
  writer.finishWriting([&done] { done.set_value(); });
  done.get_future().wait();
}

// The movie writer's AAC tracks alone, without a capture: every sample must
// be heard at its own movie time, also after a buffer that never came, in
// the ordinary MP4 and in the fragments a killed recording leaves.
TEST(AudioTrackWriterTest, SoundIsHeardAtItsMovieTime) {
  for (bool rewrite : {true, false}) {
    TempDir dir;
    const std::string file = dir.file(rewrite ? "tracks.mp4" : "tracks-fragmented.mp4");
    std::unique_ptr<MovieWriter> writer = smallWriter(file, rewrite);
    MovieVideoInput* pictures = writer->addVideoInput(smallVideo(10));
    AudioSettings stereo;
    AudioSettings mono;
    mono.channels = 1;
    mono.bitRate = 128000;
    MovieAudioInput* system = writer->addAudioInput(stereo);
    MovieAudioInput* mic = writer->addAudioInput(mono);
    ASSERT_TRUE(pictures && system && mic);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::zero());

    const PixelBufferRef picture = greyPicture();

    // 10 ms pieces for 3 s: silence, a burst from 1.0 to 1.1 s and another
    // from 2.0 s; the piece at 1.5 s never reaches the system-audio track.
    for (int i = 0; i < 300; ++i) {
      const MediaTime t{i, 100};
      if (i % 10 == 0) {
        while (!pictures->isReadyForMoreMediaData()) std::this_thread::sleep_for(Millis(1));
        ASSERT_TRUE(pictures->appendPixelBuffer(picture, t));
      }
      const bool loud = (i >= 100 && i < 110) || (i >= 200 && i < 210);
      for (MovieAudioInput* input : {system, mic}) {
        if (input == system && i == 150) continue;
        AudioBuffer buffer;
        buffer.channels = input == system ? 2 : 1;
        for (int f = 0; f < 480; ++f) {
          const float v =
              loud ? static_cast<float>(0.9 * std::sin(2 * M_PI * 1000 * f / kRate)) : 0;
          for (int c = 0; c < buffer.channels; ++c) buffer.samples.push_back(v);
        }
        while (!input->isReadyForMoreMediaData()) std::this_thread::sleep_for(Millis(1));
        ASSERT_TRUE(input->appendAudio(buffer, t));
      }
    }
    finishSmallWriter(*writer, {pictures, system, mic}, MediaTime{3, 1});
    ASSERT_EQ(writer->status(), MovieWriterStatus::completed) << writer->error().value_or("");

    json info = probe(file);
    ASSERT_EQ(info["streams"].size(), 3u) << file;
    EXPECT_EQ(info["streams"][0]["codec_type"], "video");
    EXPECT_EQ(info["streams"][1]["channels"], 2);
    EXPECT_EQ(info["streams"][2]["channels"], 1);
    for (int stream : {1, 2}) {
      const std::vector<float> sound = decodeSound(file, stream);
      // The onsets to within a millisecond (the encoder smears a sudden
      // start a little), however the encoder's start-up delay is kept.
      const int64_t first = firstLoud(sound, 0, 0.3f);
      const int64_t second = firstLoud(sound, first + kRate / 2, 0.3f);
      EXPECT_NEAR(static_cast<double>(first) / kRate, 1.0, 0.001) << file << " " << stream;
      EXPECT_NEAR(static_cast<double>(second) / kRate, 2.0, 0.001) << file << " " << stream;
      EXPECT_NEAR(static_cast<double>(sound.size()) / kRate, 3.0, 0.05) << file << " " << stream;
    }
  }
}

// A still screen gives no pictures while the sound goes on: the muxer cuts
// fragments of its own meanwhile, and the next picture must still keep its
// own time, in the fragmented file and in the rewritten one.
TEST(AudioTrackWriterTest, PicturesKeepTheirTimesAcrossAStillStretchWithSound) {
  for (bool rewrite : {true, false}) {
    TempDir dir;
    const std::string file = dir.file(rewrite ? "still.mp4" : "still-fragmented.mp4");
    std::unique_ptr<MovieWriter> writer = smallWriter(file, rewrite);
    MovieVideoInput* pictures = writer->addVideoInput(smallVideo(30));
    MovieAudioInput* system = writer->addAudioInput(AudioSettings{});
    ASSERT_TRUE(pictures && system);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::zero());

    const PixelBufferRef picture = greyPicture();

    // Pictures at 0, 0.1, 2.5 and 2.6 s; sound in 10 ms pieces throughout.
    const std::vector<int> pictureAt = {0, 10, 250, 260};
    for (int i = 0; i < 300; ++i) {
      const MediaTime t{i, 100};
      if (std::find(pictureAt.begin(), pictureAt.end(), i) != pictureAt.end()) {
        while (!pictures->isReadyForMoreMediaData()) std::this_thread::sleep_for(Millis(1));
        ASSERT_TRUE(pictures->appendPixelBuffer(picture, t));
      }
      AudioBuffer buffer;
      buffer.samples.assign(480 * 2, 0.0f);
      while (!system->isReadyForMoreMediaData()) std::this_thread::sleep_for(Millis(1));
      ASSERT_TRUE(system->appendAudio(buffer, t));
    }
    finishSmallWriter(*writer, {pictures, system}, MediaTime{3, 1});
    ASSERT_EQ(writer->status(), MovieWriterStatus::completed) << writer->error().value_or("");

    const CommandResult times =
        runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                    "packet=pts_time", "-of", "csv=p=0", file},
                   {});
    std::vector<double> seen;
    std::istringstream lines(times.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) seen.push_back(std::stod(line));
    }
    ASSERT_GE(seen.size(), pictureAt.size()) << file << "\n" << times.out;
    for (size_t k = 0; k < pictureAt.size(); ++k) {
      EXPECT_NEAR(seen[k], pictureAt[k] / 100.0, 0.002) << file << " picture " << k;
    }
  }
}

TEST_F(AudioRecordingTest, WithoutAnAudioServerTheRecorderEndsWithAnError) {
  Fixture fixture(screen_, {"--title", "Silent", "--geometry", "200x150+0+0", "--animate"});
  struct Case {
    std::string flag;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"--system-audio", "cannot capture system audio: no audio server could be reached ("},
      {"--mic", "cannot capture the microphone: no audio server could be reached ("},
  };
  for (const Case& c : cases) {
    const std::string out = dir_.file("silent.mp4");
    CommandResult r = runCommand(
        {kCaptureProgram, "--window-id", std::to_string(fixture.window()), "--out", out, c.flag},
        screen_.environment(
            audio_.environment({"PULSE_SERVER=unix:" + dir_.file("no-such-server")})));
    EXPECT_EQ(r.status.code, 1) << r.status.describe();
    ASSERT_FALSE(r.out.empty());
    json line = json::parse(r.out);
    EXPECT_EQ(line["event"], "error");
    EXPECT_EQ(line["error"].get<std::string>().rfind(c.error, 0), 0u) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;  // one line
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace orvex::test
