#include "sck-mjpeg/mjpeg_output.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "sck-mjpeg/options.h"

namespace orvex::sck {

namespace {

// Blocks until every byte is taken: a pipe may accept part of a write, a
// signal may interrupt it, and a caller may hand over a non-blocking
// descriptor. A failed write (the reader went away) abandons the part; the
// reader is gone, so there is nobody to resynchronise.
bool writeFully(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written > 0) {
      bytes += written;
      size -= static_cast<size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd waiting{fd, POLLOUT, 0};
      if (::poll(&waiting, 1, -1) < 0 && errno != EINTR) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string partHeader(size_t jpegLength) {
  return "--orvexframe\r\nContent-Type: image/jpeg\r\nContent-Length: " +
         std::to_string(jpegLength) + "\r\n\r\n";
}

uint64_t minFrameSpacingNanos(int64_t fps) {
  const int64_t rate = std::max<int64_t>(1, std::min<int64_t>(fps, 60));
  return 1'000'000'000ULL / static_cast<uint64_t>(rate);
}

int32_t imageConversionStatus(const PixelBuffer& image) {
  if (image.format != PixelFormat::bgra) return kImageUnsupportedFormat;
  const PixelPlane& plane = image.planes[0];
  if (image.width <= 0 || image.height <= 0 || image.planeCount < 1 || plane.data == nullptr ||
      plane.bytesPerRow < static_cast<size_t>(image.width) * 4) {
    return kImageMissingPixels;
  }
  return 0;
}

MJPEGOutput::MJPEGOutput(int64_t fps, double quality, JpegEncoder& encoder, const HostClock& clock,
                         int outputFd)
    : encoder_(encoder),
      clock_(clock),
      output_(outputFd),
      quality_(quality),
      minNanos_(minFrameSpacingNanos(fps)) {}

void MJPEGOutput::didOutputSample(CaptureStream& /*stream*/, const Sample& sample,
                                  StreamOutputType type) {
  if (type != StreamOutputType::screen) return;
  if (!sample.valid) return;
  if (!loggedFirstSample_) {
    loggedFirstSample_ = true;
    writeStderr("first ScreenCaptureKit frame");
  }

  // The limit comes before any pixel work, so a dropped sample costs next
  // to nothing. The slot is used up even when the sample turns out to carry
  // no picture.
  const uint64_t now = sampleTime(sample);
  if (now < lastFrame_ || now - lastFrame_ < minNanos_) return;
  lastFrame_ = now;

  if (!sample.image) {
    logFailureOnce("sample had no pixel buffer");
    return;
  }
  const int32_t status = imageConversionStatus(*sample.image);
  if (status != 0) {
    logFailureOnce("VTCreateCGImageFromCVPixelBuffer failed: " + std::to_string(status));
    return;
  }
  writeImage(*sample.image);
}

uint64_t MJPEGOutput::sampleTime(const Sample& sample) const {
  // Timed by when it was captured, not when it got here: the stream paces
  // its captures, and the queue's delays would otherwise make two samples an
  // interval apart look closer and cost one of them.
  const MediaTime& t = sample.presentationTime;
  if (!t.isValid() || t.value < 0) return clock_.nowNanos();
  if (t.timescale == MediaTime::kNanos) return static_cast<uint64_t>(t.value);
  // Whole seconds and the rest apart, so that nothing overflows.
  const auto value = static_cast<uint64_t>(t.value);
  const auto scale = static_cast<uint64_t>(t.timescale);
  return value / scale * MediaTime::kNanos + value % scale * MediaTime::kNanos / scale;
}

void MJPEGOutput::writeImage(const PixelBuffer& image) {
  if (!encoder_.encode(image, quality_, jpeg_) || jpeg_.empty()) return;
  const std::string header = partHeader(jpeg_.size());
  static constexpr char kPartEnd[] = {'\r', '\n'};
  // Three writes, each blocking until taken; a reader that stops reading
  // holds this queue, and the capture side then drops frames at its end.
  if (!writeFully(output_, header.data(), header.size())) return;
  if (!writeFully(output_, jpeg_.data(), jpeg_.size())) return;
  writeFully(output_, kPartEnd, sizeof kPartEnd);
}

void MJPEGOutput::logFailureOnce(const std::string& message) {
  if (loggedEncodeFailure_) return;
  loggedEncodeFailure_ = true;
  writeStderr(message);
}

}  // namespace orvex::sck
