#include "tests/harness/mjpeg_parts.h"

#include <turbojpeg.h>

#include <cctype>
#include <cstdint>

namespace orvex::test {

PartStream parseParts(const std::string& bytes) {
  static const std::string kHead = "--orvexframe\r\nContent-Type: image/jpeg\r\nContent-Length: ";
  PartStream parts;
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < kHead.size()) {
      if (bytes.compare(at, std::string::npos, kHead, 0, bytes.size() - at) != 0) {
        parts.error = "bytes that are not a part header at offset " + std::to_string(at);
      }
      break;
    }
    if (bytes.compare(at, kHead.size(), kHead) != 0) {
      parts.error = "no part header at offset " + std::to_string(at);
      break;
    }
    const size_t digits = at + kHead.size();
    size_t end = digits;
    while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end]))) ++end;
    if (end == bytes.size()) break;  // cut short
    if (end == digits || (bytes[digits] == '0' && end - digits > 1)) {
      parts.error = "a bad Content-Length at offset " + std::to_string(digits);
      break;
    }
    const size_t length = std::stoul(bytes.substr(digits, end - digits));
    const size_t body = end + 4;
    if (body + length + 2 > bytes.size()) break;  // cut short
    if (bytes.compare(end, 4, "\r\n\r\n") != 0 || bytes.compare(body + length, 2, "\r\n") != 0) {
      parts.error = "a part whose length does not match its bytes at offset " + std::to_string(at);
      break;
    }
    parts.jpegs.push_back(bytes.substr(body, length));
    at = body + length + 2;
  }
  return parts;
}

Rgb DecodedImage::at(int x, int y) const {
  const size_t i = (static_cast<size_t>(y) * width + x) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

std::optional<DecodedImage> decodeJpeg(const std::string& jpeg) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return std::nullopt;
  DecodedImage image;
  int subsampling = 0, colorspace = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  bool ok = tjDecompressHeader3(handle, data, jpeg.size(), &image.width, &image.height,
                                &subsampling, &colorspace) == 0;
  if (ok) {
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    ok = tjDecompress2(handle, data, jpeg.size(), image.rgb.data(), image.width, 0, image.height,
                       TJPF_RGB, 0) == 0;
  }
  tjDestroy(handle);
  if (!ok) return std::nullopt;
  return image;
}

Rgb rgbOf(uint32_t rgb) {
  return {static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
          static_cast<int>(rgb & 0xFF)};
}

}  // namespace orvex::test
