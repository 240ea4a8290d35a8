#include "platform/pipewire/scaled_pictures.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/capture_geometry.h"

namespace orvex::pipewire {

namespace {

constexpr int kPoolSize = 4;  // pictures handed out and not yet let go, at most

}  // namespace

ScaledPictures::ScaledPictures(PictureScalers& scalers, PixelFormat format, ColorMatrix matrix,
                               bool scalesToFit)
    : format_(format), matrix_(matrix), scalesToFit_(scalesToFit), scalers_(scalers) {}

void ScaledPictures::prepare() {
  if (!scaler_) scaler_ = scalers_.makeScaler();
}

PixelBufferRef ScaledPictures::scale(const uint8_t* source, int stride, int width, int height,
                                     bool hasAlpha, int outWidth, int outHeight) {
  prepare();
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
  if (!scaler_->scale(ScalerSource{source, stride, width, height, hasAlpha}, *out, placement,
                      matrix_)) {
    return nullptr;
  }
  return *slot;
}

}  // namespace orvex::pipewire
