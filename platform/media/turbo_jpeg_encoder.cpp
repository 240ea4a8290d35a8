#include "platform/media/turbo_jpeg_encoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvex::media {

int turboJpegQuality(double quality) {
  if (std::isnan(quality)) return 1;
  const double clamped = std::clamp(quality, 0.0, 1.0);
  return std::max(1, static_cast<int>(std::lround(clamped * 100)));
}

TurboJpegEncoder::TurboJpegEncoder() : handle_(tjInitCompress()) {}

TurboJpegEncoder::~TurboJpegEncoder() {
  if (buffer_ != nullptr) tjFree(buffer_);
  if (handle_ != nullptr) tjDestroy(handle_);
}

bool TurboJpegEncoder::encode(const PixelBuffer& image, double quality, std::vector<uint8_t>& out) {
  const PixelPlane& plane = image.planes[0];
  if (handle_ == nullptr || image.format != PixelFormat::bgra || image.planeCount < 1 ||
      plane.data == nullptr || image.width <= 0 || image.height <= 0) {
    return false;
  }

  // The worst case for this size, allocated once per size so the library
  // never reallocates (TJFLAG_NOREALLOC) and a steady stream never allocates.
  const unsigned long needed = tjBufSize(image.width, image.height, TJSAMP_420);
  if (needed == static_cast<unsigned long>(-1)) return false;
  if (needed > bufferSize_) {
    if (buffer_ != nullptr) tjFree(buffer_);
    buffer_ = tjAlloc(static_cast<int>(needed));
    bufferSize_ = buffer_ != nullptr ? needed : 0;
    if (buffer_ == nullptr) return false;
  }

  // The fast integer DCT saves about a sixth of the encoding time of a 1080p
  // frame; below quality 95 (the window tool's ceiling) it costs no visible
  // quality.
  unsigned char* jpeg = buffer_;
  unsigned long jpegSize = bufferSize_;
  const int rc = tjCompress2(handle_, plane.data, image.width, static_cast<int>(plane.bytesPerRow),
                             image.height, TJPF_BGRX, &jpeg, &jpegSize, TJSAMP_420,
                             turboJpegQuality(quality), TJFLAG_NOREALLOC | TJFLAG_FASTDCT);
  if (rc != 0 || jpeg != buffer_) return false;
  out.assign(jpeg, jpeg + jpegSize);
  return true;
}

}  // namespace orvex::media
