#include "platform/gnome/scaled_pictures.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/capture_geometry.h"

namespace orvex::gnome {

namespace {

constexpr int kPoolSize = 4;  // pictures handed out and not yet let go, at most

}  // namespace

ScaledPictures::ScaledPictures(PixelFormat format, ColorMatrix matrix, bool scalesToFit)
    : format_(format), matrix_(matrix), scalesToFit_(scalesToFit) {}

ScaledPictures::~ScaledPictures() {
  if (sws_ != nullptr) sws_freeContext(sws_);
}

PixelBufferRef ScaledPictures::scale(const uint8_t* source, int stride, int width, int height,
                                     bool hasAlpha, int outWidth, int outHeight) {
  const bool nv12 = format_ == PixelFormat::nv12VideoRange;
  // A picture nobody holds any more, or a new one.
  PixelBufferRef* slot = nullptr;
  for (PixelBufferRef& p : pool_) {
    if (p.use_count() == 1 && p->width == outWidth && p->height == outHeight &&
        p->format == format_) {
      slot = &p;
      break;
    }
  }
  if (slot == nullptr) {
    pool_.erase(std::remove_if(pool_.begin(), pool_.end(),
                               [](const PixelBufferRef& p) { return p.use_count() == 1; }),
                pool_.end());
    if (static_cast<int>(pool_.size()) >= kPoolSize) return nullptr;  // all still held: drop
    auto picture = std::make_shared<PixelBuffer>();
    picture->format = format_;
    picture->width = outWidth;
    picture->height = outHeight;
    const size_t lumaRow = nv12 ? static_cast<size_t>(outWidth) : static_cast<size_t>(outWidth) * 4;
    const size_t lumaSize = lumaRow * outHeight;
    const size_t chromaSize = nv12 ? lumaRow * ((outHeight + 1) / 2) : 0;
    auto bytes = std::shared_ptr<uint8_t[]>(new uint8_t[lumaSize + chromaSize]());
    picture->planes[0] = {bytes.get(), lumaRow, outWidth, outHeight};
    picture->planeCount = 1;
    if (nv12) {
      std::memset(bytes.get(), 16, lumaSize);
      std::memset(bytes.get() + lumaSize, 128, chromaSize);
      picture->planes[1] = {bytes.get() + lumaSize, lumaRow, (outWidth + 1) / 2,
                            (outHeight + 1) / 2};
      picture->planeCount = 2;
    }
    picture->storage = bytes;
    pool_.push_back(picture);
    slot = &pool_.back();
  }
  auto* out = const_cast<PixelBuffer*>(slot->get());  // ours until handed out
  const PixelRect placement =
      placementInOutput(width, height, outWidth, outHeight, scalesToFit_, nv12);
  if (placement.isEmpty()) return nullptr;
  const AVPixelFormat sourceFormat = hasAlpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR0;
  sws_ = sws_getCachedContext(sws_, width, height, sourceFormat, placement.width, placement.height,
                              nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                              nullptr, nullptr);
  if (sws_ == nullptr) return nullptr;
  if (nv12) {
    const int colorspace = matrix_ == ColorMatrix::itu709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    sws_setColorspaceDetails(sws_, sws_getCoefficients(colorspace), 1,
                             sws_getCoefficients(colorspace), 0, 0, 1 << 16, 1 << 16);
  }
  const uint8_t* sourcePlanes[4] = {source, nullptr, nullptr, nullptr};
  const int sourceStrides[4] = {stride, 0, 0, 0};
  uint8_t* targetPlanes[4] = {};
  int targetStrides[4] = {};
  targetPlanes[0] =
      out->planes[0].data + placement.y * out->planes[0].bytesPerRow + placement.x * (nv12 ? 1 : 4);
  targetStrides[0] = static_cast<int>(out->planes[0].bytesPerRow);
  if (nv12) {
    targetPlanes[1] = out->planes[1].data + (placement.y / 2) * out->planes[1].bytesPerRow +
                      (placement.x / 2) * 2;
    targetStrides[1] = static_cast<int>(out->planes[1].bytesPerRow);
  }
  sws_scale(sws_, sourcePlanes, sourceStrides, 0, height, targetPlanes, targetStrides);
  return *slot;
}

}  // namespace orvex::gnome
