#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/harness/colours.h"

// What ffprobe and ffmpeg, which no one here wrote, read from a movie file:
// the independent readings the recordings are checked against.
namespace orvex::test {

// ffprobe's JSON of the file's streams (frames counted: "nb_read_frames")
// and format. Throws std::runtime_error when ffprobe fails.
nlohmann::json probe(const std::string& file);

// The colour of the 4x4 square around a point of the picture in every
// frame of the first video stream, in order, as decoded (no frame dropped
// or repeated). Throws std::runtime_error when ffmpeg fails.
std::vector<Rgb> frameColours(const std::string& file, Spot at);

// The presentation times in seconds of those frames.
// Throws std::runtime_error when ffprobe fails.
std::vector<double> frameTimes(const std::string& file);

}  // namespace orvex::test
