#pragma once

#include <cstdint>
#include <memory>

#include "platform/capture_geometry.h"
#include "platform/capture_stream.h"
#include "platform/pixel_buffer.h"

namespace orvex {

// A picture in BGRA (or BGRx) memory, rows stride bytes apart.
struct ScalerSource {
  const uint8_t* pixels = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
  bool hasAlpha = false;  // BGRA; otherwise the fourth byte is padding
};

// Scales and converts pictures for one stream, on one thread at a time.
class PictureScaler {
 public:
  virtual ~PictureScaler() = default;
  // Draws source into the placement rectangle of target (BGRA, or NV12 in
  // video range with the matrix's coefficients), leaving the rest of target
  // as it is. False when it cannot.
  virtual bool scale(const ScalerSource& source, PixelBuffer& target, const PixelRect& placement,
                     ColorMatrix matrix) = 0;
};

// Where capture streams get their scalers from.
class PictureScalers {
 public:
  virtual ~PictureScalers() = default;
  // Throws PlatformError when scaling is not available (its library cannot
  // be loaded).
  virtual std::unique_ptr<PictureScaler> makeScaler() = 0;
};

}  // namespace orvex
