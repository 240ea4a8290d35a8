#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/capture_stream.h"
#include "platform/picture_scaler.h"
#include "platform/pixel_buffer.h"

namespace orvex::pipewire {

// The stream's pictures in its configured size and format, scaled and
// converted from the compositor's BGRx or BGRA memory by a scaler, placed as
// the configuration says (fitted with the aspect kept, the rest black).
// They come from a small pool: a picture is used again once nobody holds
// it. One thread.
class ScaledPictures {
 public:
  // scalers must outlive the pictures' maker.
  ScaledPictures(PictureScalers& scalers, PixelFormat format, ColorMatrix matrix, bool scalesToFit);
  ScaledPictures(const ScaledPictures&) = delete;
  ScaledPictures& operator=(const ScaledPictures&) = delete;

  // Makes the scaler now instead of with the first picture. Throws
  // PlatformError when it cannot be had.
  void prepare();

  // The source area (width × height pixels, rows stride bytes apart) as a
  // picture of outWidth × outHeight; null when every pooled picture is
  // still held (the frame is dropped) or it cannot be scaled. Throws
  // PlatformError when no scaler can be had.
  PixelBufferRef scale(const uint8_t* source, int stride, int width, int height, bool hasAlpha,
                       int outWidth, int outHeight);

 private:
  PixelFormat format_;
  ColorMatrix matrix_;
  bool scalesToFit_;
  std::vector<PixelBufferRef> pool_;
  PictureScalers& scalers_;
  std::unique_ptr<PictureScaler> scaler_;  // made with the first picture
};

}  // namespace orvex::pipewire
