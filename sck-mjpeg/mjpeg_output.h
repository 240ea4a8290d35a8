#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/capture_stream.h"
#include "platform/host_clock.h"
#include "platform/jpeg_encoder.h"
#include "platform/pixel_buffer.h"

namespace orvex::sck {

// The header of one part of the stream on standard output:
// "--orvexframe\r\nContent-Type: image/jpeg\r\nContent-Length: <n>\r\n\r\n".
// The JPEG follows, then "\r\n"; there is nothing before the first part and
// no closing boundary.
std::string partHeader(size_t jpegLength);

// Least time between two kept frames for a requested rate, the rate limited
// to 1...60 first: 1 000 000 000 / rate in integer division.
uint64_t minFrameSpacingNanos(int64_t fps);

// Whether a captured picture can go to the JPEG encoder as it is: 0 when it
// can, otherwise a negative status for the one-time diagnostic line.
enum : int32_t {
  kImageUnsupportedFormat = -1,  // not 8-bit BGRA
  kImageMissingPixels = -2,      // empty size or no pixel data
};
int32_t imageConversionStatus(const PixelBuffer& image);

// Turns the window's captured frames into JPEG parts on the output
// descriptor, dropping frames that come faster than the requested rate:
// by their capture times, or for a sample without one by the clock when it
// arrives.
// Lives for the rest of the process. Every method after construction runs on
// the serial queue the capture stream delivers on, so no field needs a lock.
class MJPEGOutput final : public StreamOutput {
 public:
  // fps is clamped to 1...60 here; quality (0...1) goes to the encoder as
  // given. The encoder and clock must outlive the output.
  MJPEGOutput(int64_t fps, double quality, JpegEncoder& encoder, const HostClock& clock,
              int outputFd = 1);

  void didOutputSample(CaptureStream& stream, const Sample& sample, StreamOutputType type) override;

  uint64_t minNanos() const { return minNanos_; }
  double quality() const { return quality_; }

 private:
  uint64_t sampleTime(const Sample& sample) const;  // host clock, nanoseconds
  void writeImage(const PixelBuffer& image);
  // Writes the diagnostic unless one of the two failure lines went out.
  void logFailureOnce(const std::string& message);

  JpegEncoder& encoder_;
  const HostClock& clock_;
  int output_;
  double quality_;
  uint64_t lastFrame_ = 0;  // time of the last sample that passed the rate limit
  uint64_t minNanos_;
  bool loggedFirstSample_ = false;
  bool loggedEncodeFailure_ = false;  // shared by the no-buffer and conversion lines
  std::vector<uint8_t> jpeg_;         // reused so a steady stream does not allocate
};

}  // namespace orvex::sck
