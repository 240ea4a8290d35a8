#include "platform/kde/window_crop.h"

#include <algorithm>

namespace orvex::kde {

PixelRect frameInWindowPicture(int pictureWidth, int pictureHeight, int frameWidth,
                               int frameHeight) {
  if (frameWidth <= 0 || frameHeight <= 0) return PixelRect{0, 0, pictureWidth, pictureHeight};
  const int width = std::min(pictureWidth, frameWidth);
  const int height = std::min(pictureHeight, frameHeight);
  return PixelRect{(pictureWidth - width) / 2, (pictureHeight - height) / 2, width, height};
}

}  // namespace orvex::kde
