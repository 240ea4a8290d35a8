#pragma once

#include <ostream>
#include <string_view>

#include "tests/harness/xvfb_server.h"

// Colours as the tests compare them: averages over small squares, read
// from the live screen by ffmpeg's own X11 grabber (no code of ours on the
// way), equal within what 4:2:0 video coding changes.
namespace orvex::test {

inline constexpr int kColourTolerance = 16;  // per channel, 0-255

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, Rgb c);  // "(r,g,b)"

// Whether every channel is within the tolerance.
bool near(Rgb a, Rgb b, int tolerance = kColourTolerance);

// The mean of packed rgb24 pixels (a partial pixel at the end is left out).
// Throws std::runtime_error when there is no whole pixel.
Rgb averageRgb(std::string_view rgb24);

// A point on the screen or in a movie's picture.
struct Spot {
  long x = 0;
  long y = 0;
};

// The colour the server shows in the 4x4 square around a point.
// Throws std::runtime_error when ffmpeg cannot read it.
Rgb liveColour(const XvfbServer& server, Spot at);

}  // namespace orvex::test
