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

// The mean volume of the file's first audio stream in dBFS, as ffmpeg's
// volumedetect measures it. Throws std::runtime_error when ffmpeg fails or
// does not say.
double meanVolume(const std::string& file);

// Writes a sine tone of that frequency and length as a WAV file, for a
// player to play into a session's speakers. Throws std::runtime_error.
void writeTone(const std::string& path, int frequency, int seconds);

}  // namespace orvex::test
