#include "platform/media/swscale_picture_scaler.h"

extern "C" {
#include <libswscale/swscale.h>

#include <cstdint>
}

namespace orvex::media {

SwscalePictureScaler::~SwscalePictureScaler() {
  if (sws_ != nullptr) sws_freeContext(sws_);
}

bool SwscalePictureScaler::scale(const ScalerSource& source, PixelBuffer& target,
                                 const PixelRect& placement, ColorMatrix matrix) {
  if (placement.isEmpty() || source.pixels == nullptr) return false;
  const bool nv12 = target.format == PixelFormat::nv12VideoRange;
  const AVPixelFormat sourceFormat = source.hasAlpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR0;
  const AVPixelFormat targetFormat = nv12 ? AV_PIX_FMT_NV12 : sourceFormat;
  const std::array<int, 7> key = {source.width,
                                  source.height,
                                  placement.width,
                                  placement.height,
                                  sourceFormat,
                                  targetFormat,
                                  matrix == ColorMatrix::itu709};
  if (sws_ == nullptr || key != key_) {
    sws_ = sws_getCachedContext(sws_, source.width, source.height, sourceFormat, placement.width,
                                placement.height, targetFormat, SWS_BILINEAR, nullptr, nullptr,
                                nullptr);
    if (sws_ == nullptr) return false;
    if (nv12) {
      const int colorspace = matrix == ColorMatrix::itu709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
      // Full-range RGB in, video-range YCbCr out.
      sws_setColorspaceDetails(sws_, sws_getCoefficients(colorspace), 1,
                               sws_getCoefficients(colorspace), 0, 0, 1 << 16, 1 << 16);
    }
    key_ = key;
  }
  const uint8_t* sourcePlanes[4] = {source.pixels, nullptr, nullptr, nullptr};
  const int sourceStrides[4] = {source.stride, 0, 0, 0};
  uint8_t* targetPlanes[4] = {};
  int targetStrides[4] = {};
  targetPlanes[0] = target.planes[0].data + placement.y * target.planes[0].bytesPerRow +
                    placement.x * (nv12 ? 1 : 4);
  targetStrides[0] = static_cast<int>(target.planes[0].bytesPerRow);
  if (nv12) {
    targetPlanes[1] = target.planes[1].data + (placement.y / 2) * target.planes[1].bytesPerRow +
                      (placement.x / 2) * 2;
    targetStrides[1] = static_cast<int>(target.planes[1].bytesPerRow);
  }
  return sws_scale(sws_, sourcePlanes, sourceStrides, 0, source.height, targetPlanes,
                   targetStrides) > 0;
}

}  // namespace orvex::media
