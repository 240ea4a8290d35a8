#pragma once

#include <cstdint>
#include <vector>

#include "platform/capture_stream.h"
#include "platform/pixel_buffer.h"

struct SwsContext;

namespace orvex::gnome {

// The stream's pictures in its configured size and format, scaled and
// converted from the shell's BGRx or BGRA memory with libswscale, placed as
// the configuration says (fitted with the aspect kept, the rest black).
// They come from a small pool: a picture is used again once nobody holds
// it. One thread.
class ScaledPictures {
 public:
  ScaledPictures(PixelFormat format, ColorMatrix matrix, bool scalesToFit);
  ~ScaledPictures();
  ScaledPictures(const ScaledPictures&) = delete;
  ScaledPictures& operator=(const ScaledPictures&) = delete;

  // The source area (width × height pixels, rows stride bytes apart) as a
  // picture of outWidth × outHeight; null when every pooled picture is
  // still held (the frame is dropped) or it cannot be scaled.
  PixelBufferRef scale(const uint8_t* source, int stride, int width, int height, bool hasAlpha,
                       int outWidth, int outHeight);

 private:
  PixelFormat format_;
  ColorMatrix matrix_;
  bool scalesToFit_;
  std::vector<PixelBufferRef> pool_;
  SwsContext* sws_ = nullptr;
};

}  // namespace orvex::gnome
