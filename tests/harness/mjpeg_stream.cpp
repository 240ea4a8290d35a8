#include "tests/harness/mjpeg_stream.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/harness/mjpeg_parts.h"
#include "tests/harness/programs.h"

namespace orvex::test {

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

MjpegStream::MjpegStream(const WaylandSession& session, const std::vector<std::string>& args) {
  ChildOptions options;
  options.argv = {kSckMjpegProgram};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = session.environment();
  options.stdoutFile = dir_.file("out");
  options.stderrFile = dir_.file("err");
  process_ = std::make_unique<ChildProcess>(options);
}

std::string MjpegStream::out() const { return readFile(dir_.file("out")); }

std::string MjpegStream::err() const { return readFile(dir_.file("err")); }

bool MjpegStream::waitForParts(size_t count, Millis timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline && process_->running()) {
    if (parseParts(out()).jpegs.size() >= count) return true;
    std::this_thread::sleep_for(Millis(50));
  }
  return parseParts(out()).jpegs.size() >= count;
}

nlohmann::json MjpegStream::frame() const {
  std::istringstream lines(err());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("frame ", 0) == 0) return nlohmann::json::parse(line.substr(6));
  }
  return nullptr;
}

}  // namespace orvex::test
