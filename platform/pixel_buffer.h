#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvex {

enum class PixelFormat : uint32_t {
  bgra = 0x42475241,            // 'BGRA': 8-bit B, G, R, A per pixel
  nv12VideoRange = 0x34323076,  // '420v': Y plane, then interleaved CbCr, video range
};

struct PixelPlane {
  uint8_t* data = nullptr;
  size_t bytesPerRow = 0;
  int width = 0;
  int height = 0;
};

// One captured picture. Shared read-only once delivered: a buffer held as the
// last picture or queued for an encoder is never written again; the capture
// side takes a fresh (or recycled, unreferenced) buffer for every grab.
struct PixelBuffer {
  PixelFormat format = PixelFormat::bgra;
  int width = 0;
  int height = 0;
  int planeCount = 0;
  std::array<PixelPlane, 2> planes{};
  std::shared_ptr<void> storage;  // owns the bytes the planes point into
};

using PixelBufferRef = std::shared_ptr<const PixelBuffer>;

}  // namespace orvex
