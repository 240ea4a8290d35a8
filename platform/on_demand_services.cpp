#include "platform/on_demand_services.h"

#include "common/loadable_module.h"
#include "platform/platform_error.h"

namespace orvex {

namespace {

constexpr ModuleSpec kJpegModule{"jpeg", "The JPEG encoder", "orvex"};
constexpr ModuleSpec kScalingModule{"scaling", "The picture scaler", "orvex"};
constexpr ModuleSpec kMovieModule{"movie", "The movie writer", "orvex"};
constexpr ModuleSpec kAudioModule{"audio", "The audio backend", "orvex"};

// An object from a module, its failure as the platform services report
// theirs.
template <typename T>
std::unique_ptr<T> makeFromModule(const ModuleSpec& spec, const char* symbol) {
  try {
    return std::unique_ptr<T>(fromModule<T>(spec, symbol));
  } catch (const ModuleError& error) {
    throw PlatformError("Module", 0, error.what());
  }
}

}  // namespace

void OnDemandJpegEncoder::prepare() {
  if (!encoder_) encoder_ = makeFromModule<JpegEncoder>(kJpegModule, "orvex_jpeg_encoder");
}

bool OnDemandJpegEncoder::encode(const PixelBuffer& image, double quality,
                                 std::vector<uint8_t>& out) {
  if (!encoder_) {
    try {
      prepare();
    } catch (const PlatformError&) {
      return false;
    }
  }
  return encoder_->encode(image, quality, out);
}

std::unique_ptr<PictureScaler> OnDemandPictureScalers::makeScaler() {
  // dlopen serialises loading itself; each stream gets a scaler of its own.
  return makeFromModule<PictureScaler>(kScalingModule, "orvex_picture_scaler");
}

std::unique_ptr<MovieWriter> OnDemandMovieWriters::makeWriter(const std::string& path) {
  std::unique_lock lock(mutex_);
  if (!writers_) writers_ = makeFromModule<MovieWriterFactory>(kMovieModule, "orvex_movie_writers");
  lock.unlock();
  return writers_->makeWriter(path);
}

std::unique_ptr<AudioCapture> OnDemandAudioCapture::openCapture(const AudioCaptureParams& params,
                                                                AudioCaptureSink sink) {
  std::unique_lock lock(mutex_);
  if (!audio_) {
    audio_ = makeFromModule<AudioCaptureService>(kAudioModule, "orvex_audio_capture_service");
  }
  lock.unlock();
  return audio_->openCapture(params, std::move(sink));
}

}  // namespace orvex
