#include "platform/media/turbo_jpeg_encoder.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace orvex::media {
namespace {

// Left half blue, right half red, in BGRA with rows padded to 'stride'.
PixelBuffer twoColours(int width, int height, size_t stride, std::vector<uint8_t>& bytes) {
  bytes.assign(stride * height, 0x77);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = bytes.data() + y * stride + x * 4;
      const bool left = x < width / 2;
      p[0] = left ? 255 : 0;  // B
      p[1] = 0;               // G
      p[2] = left ? 0 : 255;  // R
      p[3] = 0;               // alpha is not looked at
    }
  }
  PixelBuffer image;
  image.width = width;
  image.height = height;
  image.planeCount = 1;
  image.planes[0] = {bytes.data(), stride, width, height};
  return image;
}

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

Decoded decode(const std::vector<uint8_t>& jpeg) {
  Decoded out;
  tjhandle handle = tjInitDecompress();
  int subsampling = 0, colorspace = 0;
  EXPECT_EQ(tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &out.width, &out.height,
                                &subsampling, &colorspace),
            0);
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  EXPECT_EQ(tjDecompress2(handle, jpeg.data(), jpeg.size(), out.rgb.data(), out.width, 0,
                          out.height, TJPF_RGB, 0),
            0);
  tjDestroy(handle);
  return out;
}

TEST(TurboJpegQuality, MapsZeroToOneOntoOneToHundred) {
  struct Case {
    double quality;
    int library;
  };
  const std::vector<Case> cases = {
      {0.72, 72}, {0.95, 95},  {0.2, 20}, {1, 100}, {0, 1},
      {0.004, 1}, {0.555, 56}, {-3, 1},   {7, 100}, {std::numeric_limits<double>::quiet_NaN(), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(turboJpegQuality(c.quality), c.library) << c.quality;
}

TEST(TurboJpegEncoder, EncodesBgraRowsAsTheyAre) {
  TurboJpegEncoder encoder;
  // Sizes change from frame to frame; padded rows are read by their stride.
  struct Case {
    int width, height;
    size_t stride;
  };
  for (const Case& c :
       std::vector<Case>{{64, 32, 64 * 4}, {320, 200, 320 * 4 + 64}, {33, 17, 33 * 4}}) {
    std::vector<uint8_t> bytes;
    const PixelBuffer image = twoColours(c.width, c.height, c.stride, bytes);
    std::vector<uint8_t> jpeg = {1, 2, 3};
    ASSERT_TRUE(encoder.encode(image, 0.72, jpeg)) << c.width;
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg.back(), 0xD9);
    const Decoded decoded = decode(jpeg);
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, c.height);
    const auto pixel = [&](int x, int y) {
      return &decoded.rgb[(static_cast<size_t>(y) * decoded.width + x) * 3];
    };
    const uint8_t* left = pixel(c.width / 8, c.height / 2);
    const uint8_t* right = pixel(c.width * 7 / 8, c.height / 2);
    EXPECT_LT(left[0], 40);
    EXPECT_GT(left[2], 215);
    EXPECT_GT(right[0], 215);
    EXPECT_LT(right[2], 40);
  }
}

TEST(TurboJpegEncoder, HigherQualityGivesMoreBytes) {
  TurboJpegEncoder encoder;
  std::vector<uint8_t> bytes;
  PixelBuffer image = twoColours(256, 256, 256 * 4, bytes);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 % 251);
  std::vector<uint8_t> low, high;
  ASSERT_TRUE(encoder.encode(image, 0.2, low));
  ASSERT_TRUE(encoder.encode(image, 0.95, high));
  EXPECT_LT(low.size(), high.size());
}

TEST(TurboJpegEncoder, RefusesWhatItCannotRead) {
  TurboJpegEncoder encoder;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> out;
  PixelBuffer nv12 = twoColours(16, 16, 64, bytes);
  nv12.format = PixelFormat::nv12VideoRange;
  EXPECT_FALSE(encoder.encode(nv12, 0.72, out));
  PixelBuffer empty = twoColours(16, 16, 64, bytes);
  empty.planes[0].data = nullptr;
  EXPECT_FALSE(encoder.encode(empty, 0.72, out));
  PixelBuffer zero = twoColours(16, 16, 64, bytes);
  zero.width = 0;
  EXPECT_FALSE(encoder.encode(zero, 0.72, out));
}

}  // namespace
}  // namespace orvex::media
