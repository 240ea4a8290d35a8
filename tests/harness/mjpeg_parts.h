#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/colours.h"

// Reading the window tool's MJPEG stream back: the part framing checked
// byte for byte, and each JPEG decoded by libjpeg-turbo (nothing from the
// program under test on the way).
namespace orvex::test {

// JPEG at the default quality keeps flat colours within a few steps.
inline constexpr int kJpegTolerance = 24;

struct PartStream {
  std::vector<std::string> jpegs;
  std::string error;  // the first framing fault, empty when there is none
};

// A part cut short by the end of the process is left out.
PartStream parseParts(const std::string& bytes);

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  Rgb at(int x, int y) const;
  Rgb centre() const { return at(width / 2, height / 2); }
};

std::optional<DecodedImage> decodeJpeg(const std::string& jpeg);

// 0xRRGGBB as an Rgb.
Rgb rgbOf(uint32_t rgb);

}  // namespace orvex::test
