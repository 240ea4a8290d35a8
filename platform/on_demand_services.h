#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_capture.h"
#include "platform/jpeg_encoder.h"
#include "platform/movie_writer.h"
#include "platform/picture_scaler.h"

namespace orvex {

// The encoders, the scaler and the audio backend, each loaded from its
// module by the first call that needs it, so that a listing or a control
// action never maps the media or audio libraries. A module that cannot be
// loaded fails that call with a PlatformError naming it.

class OnDemandJpegEncoder final : public JpegEncoder {
 public:
  void prepare() override;
  bool encode(const PixelBuffer& image, double quality, std::vector<uint8_t>& out) override;

 private:
  std::unique_ptr<JpegEncoder> encoder_;  // once prepared; used on the output's queue only
};

class OnDemandPictureScalers final : public PictureScalers {
 public:
  std::unique_ptr<PictureScaler> makeScaler() override;
};

class OnDemandMovieWriters final : public MovieWriterFactory {
 public:
  std::unique_ptr<MovieWriter> makeWriter(const std::string& path) override;

 private:
  std::mutex mutex_;
  std::unique_ptr<MovieWriterFactory> writers_;  // guarded by mutex_
};

class OnDemandAudioCapture final : public AudioCaptureService {
 public:
  std::unique_ptr<AudioCapture> openCapture(const AudioCaptureParams& params,
                                            AudioCaptureSink sink) override;

 private:
  std::mutex mutex_;
  std::unique_ptr<AudioCaptureService> audio_;  // guarded by mutex_
};

}  // namespace orvex
