#include "tests/harness/movie_readings.h"

#include <stdexcept>
#include <string_view>

#include "tests/harness/child_process.h"
#include "tests/harness/environment.h"

namespace orvex::test {

using nlohmann::json;

namespace {

// Runs an ffmpeg tool without a display.
CommandResult toolRun(const std::vector<std::string>& argv) {
  CommandResult r = runCommand(argv, childEnvironment(""));
  if (!r.status.success()) {
    throw std::runtime_error(argv[0] + " failed (" + r.status.describe() + "): " + r.err);
  }
  return r;
}

// Its standard output.
std::string toolOutput(const std::vector<std::string>& argv) { return toolRun(argv).out; }

}  // namespace

double meanVolume(const std::string& file) {
  const std::string said = toolRun({"ffmpeg", "-v", "info", "-i", file, "-map", "0:a", "-af",
                                    "volumedetect", "-f", "null", "-"})
                               .err;
  const size_t at = said.find("mean_volume: ");
  if (at == std::string::npos) throw std::runtime_error("ffmpeg gave no mean volume: " + said);
  return std::stod(said.substr(at + 13));
}

void writeTone(const std::string& path, int frequency, int seconds) {
  toolRun({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
           "sine=frequency=" + std::to_string(frequency) + ":duration=" + std::to_string(seconds),
           "-y", path});
}

json probe(const std::string& file) {
  return json::parse(toolOutput({"ffprobe", "-v", "error", "-of", "json", "-count_frames",
                                 "-show_streams", "-show_format", file}));
}

std::vector<Rgb> frameColours(const std::string& file, Spot at) {
  constexpr size_t kSquareBytes = 4 * 4 * 3;
  const long x = (at.x - 2) & ~1L, y = (at.y - 2) & ~1L;  // 4:2:0 crops start on even pixels
  const std::string pixels =
      toolOutput({"ffmpeg", "-v", "error", "-i", file, "-map", "0:v:0", "-vf",
                  // RGB by the matrix and range the file is tagged with.
                  "crop=4:4:" + std::to_string(x) + ":" + std::to_string(y) +
                      ",scale=in_color_matrix=auto:in_range=auto:out_range=pc",
                  "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  if (pixels.size() % kSquareBytes != 0) {
    throw std::runtime_error("ffmpeg wrote a partial frame of " + file);
  }
  std::vector<Rgb> colours;
  for (size_t offset = 0; offset < pixels.size(); offset += kSquareBytes) {
    colours.push_back(averageRgb(std::string_view(pixels).substr(offset, kSquareBytes)));
  }
  return colours;
}

std::vector<double> frameTimes(const std::string& file) {
  const json probed =
      json::parse(toolOutput({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "frame=pts_time", "-of", "json", file}));
  std::vector<double> times;
  for (const json& frame : probed.value("frames", json::array())) {
    times.push_back(std::stod(frame.value("pts_time", "0")));
  }
  return times;
}

}  // namespace orvex::test
