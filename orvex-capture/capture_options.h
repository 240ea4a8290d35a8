#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/geometry.h"
#include "common/json_writer.h"
#include "common/option_table.h"
#include "platform/displays.h"
#include "platform/host_clock.h"
#include "platform/movie_writer.h"
#include "platform/window_server.h"

namespace orvex::capture {

// The process's arguments exactly as given; element 0 is the program path.
// Options are looked up where they are needed, never parsed ahead, so an
// option the chosen path never reads is never validated. The first
// occurrence wins; arguments that are no option are ignored.
struct CommandLine {
  std::vector<std::string> args;
};

// The argument after the first one equal to name; absent when there is none
// or name stands last. Taken verbatim, even when it begins with "--". The
// joined "--name=value" form is not the option.
std::optional<std::string> argValue(const CommandLine& line, const OptionSpec& option);

// True when any argument equals the option's name, also one that is another
// option's value.
bool hasArg(const CommandLine& line, const OptionSpec& option);

// --- parse rules ---

// Optional sign, one or more ASCII digits, nothing else, within signed 32 bits.
std::optional<int32_t> parseInt32(std::string_view text);

// Like strtod in the "C" locale over the whole text; empty text or a leading
// white-space character fails. Infinity and not-a-number are accepted.
std::optional<double> parseDecimal(std::string_view text);

// Tab and the Unicode space separators removed from both ends.
std::string trimSpacesAndTabs(std::string_view utf8);

// Split at ","; empty pieces dropped; each piece trimmed and read by
// parseDecimal; pieces that fail are dropped.
std::vector<double> parseDecimalList(std::string_view text);

// Split at ","; empty pieces dropped; each piece (not trimmed) read by
// parseInt32; pieces that fail are dropped.
std::vector<int32_t> parseInt32List(std::string_view text);

// --- the options ---

// --fps by the integer rule, 60 when absent or unparseable, clamped to 1...120.
int64_t fpsOption(const CommandLine& line);

// --codec lowercased: exactly "hevc" selects HEVC, anything else H.264.
VideoCodec codecOption(const CommandLine& line);

// "hevc" or "h264", as the status lines name the codec.
const char* codecName(VideoCodec codec);

// --exclude-pid by the list rule (signed 32-bit integers, pieces not trimmed).
std::vector<int32_t> excludedProcessIDsOption(const CommandLine& line);

// --window-id and --display (unsigned 32 bits), --pid (signed 32 bits);
// absent when missing or unparseable.
std::optional<uint32_t> windowIDOption(const CommandLine& line);
std::optional<uint32_t> displayOption(const CommandLine& line);
std::optional<int32_t> pidOption(const CommandLine& line);

// --match lowercased; "" when absent.
std::string matchQueryOption(const CommandLine& line);

// --scale by the decimal rule, else the pixel scale; then at least 0.25 (not a
// number becomes 0.25) and at most the pixel scale.
double scaleOption(const CommandLine& line, double pixelScale);

// Crop insets in points, top moving the upper edge down.
struct CropInsets {
  double top = 0;
  double right = 0;
  double bottom = 0;
  double left = 0;
};

// --crop: absent without the option; four values of at least 0 in the order
// top, right, bottom, left. Throws FatalError "--crop top,right,bottom,left in
// points" otherwise.
std::optional<CropInsets> cropOption(const CommandLine& line);

// The rectangle with the insets cut off (never below zero size); unchanged
// without insets.
Rect cropInsets(Rect rect, const std::optional<CropInsets>& insets);

// --- helpers ---

// An output dimension in pixels: rounded half away from zero, at least 2,
// lowest bit cleared.
int64_t even(double value);

// {"x", "y", "w", "h"} of the rectangle's origin and size.
JsonObject rectDict(Rect rect);

// The host clock in seconds; capture timestamps use the same clock.
double hostNow(const HostClock& clock);

// Pixels per point of a display: 1 without a readable mode, else at least 1.
// Always 1 on X11, where points are pixels.
double pixelScale(DisplayServices& displays, uint32_t displayID);

// The window's current frame in global points; absent when it is not in the
// window server's list (closed, unmapped) or the list cannot be read.
std::optional<Rect> windowBounds(WindowServer& server, uint32_t windowID);

}  // namespace orvex::capture
