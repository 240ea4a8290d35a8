#include "sck-mjpeg/mjpeg_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/fake_capture_stream.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_jpeg_encoder.h"
#include "tests/unit/captured_output.h"

namespace orvex::sck {
namespace {

constexpr uint64_t kStart = 5'000'000'000;  // an uptime well past the first interval

// Where the output writes its parts; read back at the end.
class OutputFile {
 public:
  OutputFile() : file_(std::tmpfile()) {}
  ~OutputFile() { std::fclose(file_); }
  int fd() const { return fileno(file_); }
  std::string contents() const {
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    off_t offset = 0;
    while ((n = ::pread(fd(), buffer, sizeof buffer, offset)) > 0) {
      text.append(buffer, static_cast<size_t>(n));
      offset += n;
    }
    return text;
  }

 private:
  std::FILE* file_;
};

PixelBufferRef bgraImage(int width = 4, int height = 2) {
  auto image = std::make_shared<PixelBuffer>();
  auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(width) * height * 4);
  image->format = PixelFormat::bgra;
  image->width = width;
  image->height = height;
  image->planeCount = 1;
  image->planes[0] = {bytes->data(), static_cast<size_t>(width) * 4, width, height};
  image->storage = bytes;
  return image;
}

PixelBufferRef nv12Image() {
  auto image = std::make_shared<PixelBuffer>(*bgraImage());
  image->format = PixelFormat::nv12VideoRange;
  return image;
}

Sample frame(PixelBufferRef image = bgraImage()) {
  Sample sample;
  sample.image = std::move(image);
  return sample;
}

Sample idle() {
  Sample sample;
  sample.status = FrameStatus::idle;
  return sample;
}

struct Harness {
  fakes::FakeClock clock;
  fakes::FakeJpegEncoder encoder;
  fakes::FakeCaptureStream stream;
  OutputFile out;
  std::unique_ptr<MJPEGOutput> output;

  explicit Harness(int64_t fps, double quality = 0.72) {
    output = std::make_unique<MJPEGOutput>(fps, quality, encoder, clock, out.fd());
  }
  // Delivers at kStart + offset nanoseconds; standard error is returned.
  std::string deliverAt(uint64_t offset, const Sample& sample,
                        StreamOutputType type = StreamOutputType::screen) {
    return testing::captureOutput([&] {
             clock.set(static_cast<double>(kStart + offset) / 1e9);
             output->didOutputSample(stream, sample, type);
             return 0;
           })
        .err;
  }
};

TEST(MinFrameSpacing, ClampsTheRateToOneToSixty) {
  struct Case {
    int64_t fps;
    uint64_t nanos;
  };
  const std::vector<Case> cases = {
      {20, 50'000'000},   {30, 33'333'333},    {60, 16'666'666},  {1, 1'000'000'000},
      {0, 1'000'000'000}, {-5, 1'000'000'000}, {500, 16'666'666}, {INT64_MIN, 1'000'000'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(minFrameSpacingNanos(c.fps), c.nanos) << "fps " << c.fps;
    fakes::FakeClock clock;
    fakes::FakeJpegEncoder encoder;
    EXPECT_EQ(MJPEGOutput(c.fps, 0.5, encoder, clock).minNanos(), c.nanos) << "fps " << c.fps;
  }
}

TEST(MJPEGOutput, KeepsOnlySamplesAtLeastTheSpacingAfterTheLastKeptOne) {
  struct Case {
    const char* name;
    int64_t fps;
    std::vector<uint64_t> arrivals;  // nanoseconds after the first
    std::vector<bool> kept;
  };
  const std::vector<Case> cases = {
      {"one under the spacing is dropped, exactly the spacing is kept",
       20,
       {0, 49'999'999, 50'000'000},
       {true, false, true}},
      {"spacing counts from the last kept sample, not the last seen",
       20,
       {0, 16'700'000, 33'400'000, 50'100'000, 66'800'000, 83'500'000, 100'200'000},
       {true, false, false, true, false, false, true}},
      {"fps 0 keeps one a second", 0, {0, 999'999'999, 1'000'000'000}, {true, false, true}},
      {"a negative rate keeps one a second",
       -5,
       {0, 500'000'000, 1'000'000'000},
       {true, false, true}},
      {"fps 500 keeps at most sixty",
       500,
       {0, 2'000'000, 16'666'665, 16'666'666},
       {true, false, false, true}},
  };
  for (const Case& c : cases) {
    Harness h(c.fps);
    for (size_t i = 0; i < c.arrivals.size(); ++i) {
      const size_t before = h.encoder.calls.size();
      h.deliverAt(c.arrivals[i], frame());
      EXPECT_EQ(h.encoder.calls.size() > before, c.kept[i]) << c.name << ", sample " << i;
    }
  }
}

TEST(MJPEGOutput, SamplesWithACaptureTimeAreLimitedByItNotByTheirArrival) {
  struct Case {
    const char* name;
    std::vector<uint64_t> captured;  // each sample's time, nanoseconds after the first
    std::vector<uint64_t> arrivals;
    std::vector<bool> kept;
  };
  const std::vector<Case> cases = {
      {"an interval apart, kept however close together they arrive",
       {0, 16'666'667, 33'333'334, 50'000'001},
       {5'000'000, 17'000'000, 33'400'000, 38'000'000},
       {true, true, true, true}},
      {"one captured under the spacing is dropped however late it arrives",
       {0, 16'666'665, 16'666'666},
       {0, 40'000'000, 41'000'000},
       {true, false, true}},
      {"one captured before the last kept one is dropped",
       {20'000'000, 0},
       {0, 30'000'000},
       {true, false}},
  };
  for (const Case& c : cases) {
    Harness h(60);
    for (size_t i = 0; i < c.captured.size(); ++i) {
      Sample sample = frame();
      sample.presentationTime = MediaTime::fromNanos(static_cast<int64_t>(kStart + c.captured[i]));
      const size_t before = h.encoder.calls.size();
      h.deliverAt(c.arrivals[i], sample);
      EXPECT_EQ(h.encoder.calls.size() > before, c.kept[i]) << c.name << ", sample " << i;
    }
  }
}

TEST(MJPEGOutput, WritesEachKeptFrameAsOnePartWithNothingAroundIt) {
  Harness h(20, 0.72);
  h.encoder.bytes = {0xFF, 0xD8, 'j', 'p', 'e', 'g', 0x00, '\r', '\n', 0xFF, 0xD9};
  const std::string jpeg(h.encoder.bytes.begin(), h.encoder.bytes.end());

  EXPECT_EQ(h.out.contents(), "") << "nothing before the first kept sample";
  h.deliverAt(0, frame());
  h.deliverAt(10'000'000, frame());  // dropped
  h.deliverAt(50'000'000, frame());

  const std::string part =
      "--orvexframe\r\nContent-Type: image/jpeg\r\nContent-Length: 11\r\n\r\n" + jpeg + "\r\n";
  EXPECT_EQ(h.out.contents(), part + part);
  ASSERT_EQ(h.encoder.calls.size(), 2u);
  EXPECT_EQ(h.encoder.calls[0].quality, 0.72);
  EXPECT_EQ(h.encoder.calls[0].width, 4);
}

TEST(MJPEGOutput, PartHeaderCarriesTheDecimalLength) {
  EXPECT_EQ(partHeader(0), "--orvexframe\r\nContent-Type: image/jpeg\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(partHeader(1234567),
            "--orvexframe\r\nContent-Type: image/jpeg\r\nContent-Length: 1234567\r\n\r\n");
}

TEST(MJPEGOutput, IgnoresOtherTypesAndInvalidSamplesSilently) {
  Harness h(20);
  Sample invalid = frame();
  invalid.valid = false;
  std::string err = h.deliverAt(0, frame(), StreamOutputType::audio);
  err += h.deliverAt(100'000'000, invalid);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(h.encoder.calls.empty());
  // Neither used up the first-sample line nor the time slot.
  EXPECT_EQ(h.deliverAt(100'000'001, frame()), "first ScreenCaptureKit frame\n");
  EXPECT_EQ(h.encoder.calls.size(), 1u);
}

TEST(MJPEGOutput, SampleWithoutPictureFirstUsesUpItsSlot) {
  Harness h(20);
  EXPECT_EQ(h.deliverAt(0, idle()), "first ScreenCaptureKit frame\nsample had no pixel buffer\n");
  EXPECT_EQ(h.deliverAt(49'999'999, frame()), "");
  EXPECT_TRUE(h.encoder.calls.empty());
  EXPECT_EQ(h.out.contents(), "");
  EXPECT_EQ(h.deliverAt(50'000'000, frame()), "");
  EXPECT_EQ(h.encoder.calls.size(), 1u);
}

TEST(MJPEGOutput, TheTwoFailureLinesShareOneFlag) {
  struct Case {
    const char* name;
    std::vector<Sample> samples;  // one a second
    std::string err;
  };
  const std::string conversion = "VTCreateCGImageFromCVPixelBuffer failed: -1\n";
  const std::vector<Case> cases = {
      {"no picture, then a conversion failure",
       {idle(), frame(nv12Image()), idle()},
       "first ScreenCaptureKit frame\nsample had no pixel buffer\n"},
      {"a conversion failure, then no picture",
       {frame(nv12Image()), idle(), frame(nv12Image())},
       "first ScreenCaptureKit frame\n" + conversion},
  };
  for (const Case& c : cases) {
    Harness h(20);
    std::string err;
    for (size_t i = 0; i < c.samples.size(); ++i)
      err += h.deliverAt(i * 1'000'000'000, c.samples[i]);
    EXPECT_EQ(err, c.err) << c.name;
    EXPECT_EQ(h.out.contents(), "") << c.name;
    EXPECT_TRUE(h.encoder.calls.empty()) << c.name;
  }
}

TEST(MJPEGOutput, EncoderFailureDropsTheFrameSilently) {
  Harness h(20);
  h.encoder.fails = true;
  EXPECT_EQ(h.deliverAt(0, frame()), "first ScreenCaptureKit frame\n");
  EXPECT_EQ(h.deliverAt(50'000'000, frame()), "");
  EXPECT_EQ(h.encoder.calls.size(), 2u);
  EXPECT_EQ(h.out.contents(), "");
}

TEST(ImageConversionStatus, AcceptsOnlyCompleteBgraPictures) {
  EXPECT_EQ(imageConversionStatus(*bgraImage()), 0);
  EXPECT_EQ(imageConversionStatus(*nv12Image()), kImageUnsupportedFormat);
  PixelBuffer empty = *bgraImage();
  empty.planes[0].data = nullptr;
  EXPECT_EQ(imageConversionStatus(empty), kImageMissingPixels);
  PixelBuffer shortRows = *bgraImage();
  shortRows.planes[0].bytesPerRow = 8;
  EXPECT_EQ(imageConversionStatus(shortRows), kImageMissingPixels);
}

}  // namespace
}  // namespace orvex::sck
