#include "tests/harness/av_reference.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/harness/colours.h"
#include "tests/harness/environment.h"
#include "tests/harness/movie_readings.h"

namespace orvex::test {

namespace {

constexpr int kRate = 48000;
const Rgb kReferenceColours[] = {{0x33, 0x66, 0xcc}, {0xff, 0, 0}, {0, 0xff, 0}};

}  // namespace

bool AvReference::built() { return ::access(ORVEX_AV_REFERENCE, X_OK) == 0; }

AvReference::AvReference(const std::vector<std::string>& env,
                         const std::vector<std::string>& args) {
  ChildOptions options;
  options.argv = {ORVEX_AV_REFERENCE};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  // Not under test: what GTK and fontconfig keep at exit is not reported.
  for (const std::string& entry : env) {
    if (entry.rfind("ASAN_OPTIONS=", 0) != 0) options.env.push_back(entry);
  }
  options.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  options.pipeStdin = true;
  options.pipeStdout = true;
  process_ = std::make_unique<ChildProcess>(options);
  for (;;) {
    const std::optional<std::string> line = process_->out().readLine(Millis(20000));
    if (!line) throw std::runtime_error("orvex-av-reference did not become ready");
    if (*line == "ready") return;
  }
}

AvReference::~AvReference() {
  process_->writeStdin("quit\n");
  process_->closeStdin();
  if (!process_->waitFor(Millis(3000))) process_->stop();
}

std::optional<BurstTimes> AvReference::burst() {
  if (!process_->writeStdin("burst\n")) return std::nullopt;
  for (;;) {
    const std::optional<std::string> line = process_->out().readLine(Millis(5000));
    if (!line) return std::nullopt;
    std::istringstream words(*line);
    std::string kind, n, soundWord, pictureWord;
    BurstTimes times;
    if (words >> kind >> n >> soundWord >> times.sound >> pictureWord >> times.picture &&
        kind == "burst" && times.sound > 0) {
      return times;
    }
  }
}

std::vector<BurstTimes> AvReference::bursts(int count, Millis apart) {
  std::vector<BurstTimes> reported;
  for (int i = 0; i < count; ++i) {
    const std::optional<BurstTimes> times = burst();
    if (!times) break;
    reported.push_back(*times);
    std::this_thread::sleep_for(apart);
  }
  return reported;
}

std::vector<double> colourChanges(const std::string& file) {
  // The middle of the window (the recording's whole picture).
  const nlohmann::json info = probe(file);
  long width = 0, height = 0;
  for (const nlohmann::json& stream : info["streams"]) {
    if (stream.value("codec_type", "") == "video") {
      width = stream.value("width", 0L);
      height = stream.value("height", 0L);
      break;
    }
  }
  const std::vector<Rgb> colours = frameColours(file, Spot{width / 2, height / 2});
  const std::vector<double> times = frameTimes(file);
  std::vector<double> changes;
  int last = -1;
  for (size_t i = 0; i < colours.size() && i < times.size(); ++i) {
    int which = -1;
    for (int k = 0; k < 3; ++k) {
      if (near(colours[i], kReferenceColours[k], 60)) which = k;
    }
    if (which < 0) continue;
    if (last >= 0 && which != last) changes.push_back(times[i]);
    last = which;
  }
  return changes;
}

std::vector<double> burstOnsets(const std::string& file, int audioStream) {
  const CommandResult r =
      runCommand({"ffmpeg", "-v", "error", "-i", file, "-map", "0:a:" + std::to_string(audioStream),
                  "-af", "pan=mono|c0=c0", "-ar", std::to_string(kRate), "-f", "f32le", "-"},
                 childEnvironment(""), {}, Millis(120000));
  if (!r.status.success()) throw std::runtime_error("ffmpeg cannot decode " + file + ": " + r.err);
  std::vector<float> sound(r.out.size() / sizeof(float));
  std::memcpy(sound.data(), r.out.data(), sound.size() * sizeof(float));
  float loudest = 0;
  for (float v : sound) loudest = std::max(loudest, std::fabs(v));
  std::vector<double> onsets;
  if (loudest < 0.1f) return onsets;
  int64_t quiet = kRate;
  for (size_t i = 0; i < sound.size(); ++i) {
    if (std::fabs(sound[i]) > loudest / 2) {
      if (quiet > kRate / 5) onsets.push_back(static_cast<double>(i) / kRate);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

void expectBurstsInPlace(const std::string& file, int audioStream,
                         const std::vector<BurstTimes>& bursts, double maxError) {
  const std::vector<double> changes = colourChanges(file);
  const std::vector<double> onsets = burstOnsets(file, audioStream);
  ASSERT_EQ(changes.size(), bursts.size()) << file;
  ASSERT_EQ(onsets.size(), bursts.size()) << file;
  for (size_t i = 0; i < bursts.size(); ++i) {
    const double error = (onsets[i] - changes[i]) - bursts[i].expectedOffset();
    std::cout << "burst " << i + 1 << ": in the movie "
              << std::lround((onsets[i] - changes[i]) * 10000) / 10.0 << " ms, reference "
              << std::lround(bursts[i].expectedOffset() * 10000) / 10.0 << " ms, error "
              << std::lround(error * 10000) / 10.0 << " ms" << std::endl;
    EXPECT_LT(std::fabs(error), maxError) << "burst " << i + 1 << " at " << changes[i] << " s";
  }
}

}  // namespace orvex::test
