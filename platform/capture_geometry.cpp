#include "platform/capture_geometry.h"

#include <algorithm>
#include <cmath>

namespace orvex {

namespace {

int evenDown(int value) { return value & ~1; }

}  // namespace

PixelRect placementInOutput(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight,
                            bool scalesToFit, bool evenAligned) {
  if (sourceWidth <= 0 || sourceHeight <= 0 || outputWidth <= 0 || outputHeight <= 0) return {};
  PixelRect placed;
  if (!scalesToFit) {
    placed = {0, 0, std::min(sourceWidth, outputWidth), std::min(sourceHeight, outputHeight)};
  } else {
    // Compare the aspect ratios exactly in integers so that equal ones give
    // the whole output, then round the other side.
    const long long lhs = static_cast<long long>(sourceWidth) * outputHeight;
    const long long rhs = static_cast<long long>(sourceHeight) * outputWidth;
    if (lhs == rhs) {
      placed = {0, 0, outputWidth, outputHeight};
    } else if (lhs > rhs) {  // wider than the output: full width, bars above and below
      const int height = static_cast<int>(
          std::lround(static_cast<double>(sourceHeight) * outputWidth / sourceWidth));
      placed.width = outputWidth;
      placed.height = std::clamp(height, 1, outputHeight);
    } else {  // taller: full height, bars left and right
      const int width = static_cast<int>(
          std::lround(static_cast<double>(sourceWidth) * outputHeight / sourceHeight));
      placed.width = std::clamp(width, 1, outputWidth);
      placed.height = outputHeight;
    }
    placed.x = (outputWidth - placed.width) / 2;
    placed.y = (outputHeight - placed.height) / 2;
  }
  if (evenAligned) {
    placed.x = evenDown(placed.x);
    placed.y = evenDown(placed.y);
    placed.width = std::max(2, evenDown(placed.width));
    placed.height = std::max(2, evenDown(placed.height));
    placed.width = std::min(placed.width, evenDown(outputWidth - placed.x));
    placed.height = std::min(placed.height, evenDown(outputHeight - placed.y));
  }
  return placed;
}

PixelRect sourceArea(int sourceWidth, int sourceHeight, const std::optional<Rect>& sourceRect) {
  if (sourceWidth <= 0 || sourceHeight <= 0) return {};
  if (!sourceRect) return {0, 0, sourceWidth, sourceHeight};
  const double left = std::max(0.0, std::floor(sourceRect->minX()));
  const double top = std::max(0.0, std::floor(sourceRect->minY()));
  const double right = std::min(static_cast<double>(sourceWidth), std::ceil(sourceRect->maxX()));
  const double bottom = std::min(static_cast<double>(sourceHeight), std::ceil(sourceRect->maxY()));
  if (!(right > left) || !(bottom > top)) return {};
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
          static_cast<int>(bottom - top)};
}

}  // namespace orvex
