#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/jpeg_encoder.h"

namespace orvex::media {

// JPEG through libjpeg-turbo's TurboJPEG API, straight from 8-bit BGRA
// (the fourth byte is ignored), 4:2:0 chroma. One encoder keeps its
// compressor and its output buffer between frames; it is not thread-safe:
// use one per thread (the window tool uses it on its output queue only).
class TurboJpegEncoder final : public JpegEncoder {
 public:
  TurboJpegEncoder();
  ~TurboJpegEncoder() override;
  TurboJpegEncoder(const TurboJpegEncoder&) = delete;
  TurboJpegEncoder& operator=(const TurboJpegEncoder&) = delete;

  bool encode(const PixelBuffer& image, double quality, std::vector<uint8_t>& out) override;

 private:
  void* handle_ = nullptr;           // tjhandle
  unsigned char* buffer_ = nullptr;  // tjAlloc'd, large enough for the last size
  size_t bufferSize_ = 0;
};

// The library's 1...100 scale for a quality from 0 to 1: quality x 100
// rounded, at least 1 (0.72 gives 72, 0 gives 1, 1 gives 100); not a number
// counts as 0.
int turboJpegQuality(double quality);

}  // namespace orvex::media
