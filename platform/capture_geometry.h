#pragma once

#include <optional>

#include "common/geometry.h"

namespace orvex {

// A rectangle of whole pixels.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool isEmpty() const { return width <= 0 || height <= 0; }
};
inline bool operator==(const PixelRect& a, const PixelRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Where a source picture goes in an output picture. Scaled to fit: the
// largest rectangle of the source's aspect ratio inside the output, centred,
// the rest left black. Not scaled: the source at the top-left corner at its
// own size, cut at the output's edges. With evenAligned (for 4:2:0 output)
// every edge lies on an even pixel.
PixelRect placementInOutput(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight,
                            bool scalesToFit, bool evenAligned = false);

// The part of a source of the given size that a source rectangle (in the
// source's pixels) selects, clipped to the source; the whole source when
// there is no source rectangle. Empty when they do not overlap.
PixelRect sourceArea(int sourceWidth, int sourceHeight, const std::optional<Rect>& sourceRect);

}  // namespace orvex
