#pragma once

#include <array>

#include "platform/picture_scaler.h"

struct SwsContext;

namespace orvex::media {

// Scales and converts with libswscale (bilinear); full-range RGB in,
// video-range YCbCr out for NV12. Keeps its context while the sizes and
// formats stay the same. One thread at a time.
class SwscalePictureScaler final : public PictureScaler {
 public:
  SwscalePictureScaler() = default;
  ~SwscalePictureScaler() override;
  SwscalePictureScaler(const SwscalePictureScaler&) = delete;
  SwscalePictureScaler& operator=(const SwscalePictureScaler&) = delete;

  bool scale(const ScalerSource& source, PixelBuffer& target, const PixelRect& placement,
             ColorMatrix matrix) override;

 private:
  SwsContext* sws_ = nullptr;
  std::array<int, 7> key_{};  // what sws_ was set up for
};

}  // namespace orvex::media
