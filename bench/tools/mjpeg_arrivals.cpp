// orvex-mjpeg-arrivals: reads a multipart JPEG stream on standard input (the
// window tool's, or GStreamer's multipartmux: both give Content-Length) and
// prints, for each part as it arrives, the monotonic time in ns and the
// colour at the picture's centre:
//
//   part NS RRGGBB
//
// Decoding is at 1/8 scale: only the centre's colour is wanted, and the
// reader must not take the CPU the programs under test are measured with.

#include <turbojpeg.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

uint64_t monotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

class Input {
 public:
  // One line without CR LF; false at the end.
  bool line(std::string& out) {
    out.clear();
    for (;;) {
      const size_t end = buffer_.find('\n', at_);
      if (end != std::string::npos) {
        out = buffer_.substr(at_, end - at_);
        at_ = end + 1;
        if (!out.empty() && out.back() == '\r') out.pop_back();
        return true;
      }
      if (!fill()) return false;
    }
  }
  bool bytes(size_t n, std::string& out) {
    while (buffer_.size() - at_ < n) {
      if (!fill()) return false;
    }
    out = buffer_.substr(at_, n);
    at_ += n;
    return true;
  }

 private:
  bool fill() {
    if (at_ > (1 << 20)) {
      buffer_.erase(0, at_);
      at_ = 0;
    }
    char chunk[1 << 16];
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  std::string buffer_;
  size_t at_ = 0;
};

}  // namespace

int main() {
  tjhandle handle = tjInitDecompress();
  Input in;
  std::string line;
  std::string jpeg;
  std::vector<unsigned char> rgb;
  while (in.line(line)) {
    if (line.rfind("Content-Length:", 0) != 0 && line.rfind("content-length:", 0) != 0) continue;
    const size_t length = std::strtoul(line.c_str() + 15, nullptr, 10);
    while (in.line(line) && !line.empty()) {
    }
    if (!in.bytes(length, jpeg)) break;
    const uint64_t arrived = monotonicNanos();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(handle, data, length, &width, &height, &subsampling, &colorspace) !=
        0) {
      continue;
    }
    const int w = (width + 7) / 8, h = (height + 7) / 8;
    rgb.resize(static_cast<size_t>(w) * h * 3);
    if (tjDecompress2(handle, data, length, rgb.data(), w, 0, h, TJPF_RGB, 0) != 0) continue;
    const size_t i = (static_cast<size_t>(h / 2) * w + w / 2) * 3;
    std::printf("part %llu %02x%02x%02x\n", static_cast<unsigned long long>(arrived), rgb[i],
                rgb[i + 1], rgb[i + 2]);
    std::fflush(stdout);
  }
  tjDestroy(handle);
  return 0;
}
