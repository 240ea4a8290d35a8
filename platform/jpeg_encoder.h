#pragma once

#include <cstdint>
#include <vector>

#include "platform/pixel_buffer.h"

namespace orvex {

class JpegEncoder {
 public:
  virtual ~JpegEncoder() = default;
  // Makes the encoder ready before the first picture, so that a stream
  // fails at its start, not at its first frame, when it cannot encode.
  // Throws PlatformError.
  virtual void prepare() {}
  // Encodes the picture with a lossy-compression quality from 0 to 1 into
  // out (replacing its contents). False when it cannot be encoded.
  virtual bool encode(const PixelBuffer& image, double quality, std::vector<uint8_t>& out) = 0;
};

}  // namespace orvex
