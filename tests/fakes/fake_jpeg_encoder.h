#pragma once

// A JPEG encoder that hands back fixed bytes and records every picture it
// was given.

#include <cstdint>
#include <vector>

#include "platform/jpeg_encoder.h"

namespace orvex::fakes {

class FakeJpegEncoder final : public JpegEncoder {
 public:
  struct Call {
    int width;
    int height;
    double quality;
  };

  std::vector<uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xD9};  // what each encode gives
  bool fails = false;
  std::vector<Call> calls;

  bool encode(const PixelBuffer& image, double quality, std::vector<uint8_t>& out) override {
    calls.push_back({image.width, image.height, quality});
    if (fails) return false;
    out = bytes;
    return true;
  }
};

}  // namespace orvex::fakes
