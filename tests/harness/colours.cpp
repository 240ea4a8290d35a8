#include "tests/harness/colours.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tests/harness/child_process.h"

namespace orvex::test {

std::ostream& operator<<(std::ostream& os, Rgb c) {
  return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

Rgb averageRgb(std::string_view rgb24) {
  const size_t pixels = rgb24.size() / 3;
  if (pixels == 0) throw std::runtime_error("no pixel to average");
  long sum[3] = {0, 0, 0};
  for (size_t i = 0; i < pixels; ++i) {
    for (size_t c = 0; c < 3; ++c) sum[c] += static_cast<unsigned char>(rgb24[3 * i + c]);
  }
  const long n = static_cast<long>(pixels);
  return {static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n), static_cast<int>(sum[2] / n)};
}

Rgb liveColour(const XvfbServer& server, Spot at) {
  CommandResult r = runCommand(
      {"ffmpeg", "-v", "error", "-f", "x11grab", "-video_size", "4x4", "-i",
       server.displayName() + "+" + std::to_string(at.x - 2) + "," + std::to_string(at.y - 2),
       "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
      server.environment());
  if (!r.status.success() || r.out.size() != 4 * 4 * 3) {
    throw std::runtime_error("ffmpeg could not read the screen at " + std::to_string(at.x) + "," +
                             std::to_string(at.y) + " (" + r.status.describe() + "): " + r.err);
  }
  return averageRgb(r.out);
}

}  // namespace orvex::test
