#include "tests/harness/mjpeg_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/harness/gnome_session.h"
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

std::optional<DecodedImage> MjpegStream::waitForCentreColour(uint32_t colour, int tolerance,
                                                             Millis timeout) {
  std::optional<DecodedImage> last;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const PartStream parts = parseParts(out());
    if (!parts.jpegs.empty()) last = decodeJpeg(parts.jpegs.back());
    if (last && near(last->centre(), rgbOf(colour), tolerance)) break;
    std::this_thread::sleep_for(Millis(50));
  }
  return last;
}

nlohmann::json listedRowOf(const WaylandSession& session, pid_t pid) {
  const CommandResult listed =
      runCommand({kSckMjpegProgram, "--list"}, session.environment(), {}, Millis(60000));
  const nlohmann::json rows = nlohmann::json::parse(listed.out, nullptr, false);
  if (!rows.is_array()) return nullptr;
  for (const auto& row : rows) {
    if (row["pid"] == pid) return row;
  }
  return nullptr;
}

void expectClosingTheWindowEndsTheStream(const WaylandSession& session,
                                         const std::vector<std::string>& fixtureArgs) {
  GtkFixture fixture(session, fixtureArgs);
  const nlohmann::json row = listedRowOf(session, fixture.pid());
  ASSERT_FALSE(row.is_null());
  const std::string id = std::to_string(row["id"].get<uint64_t>());
  MjpegStream stream(session, {"--window-id", id});
  ASSERT_TRUE(stream.waitForParts(1, Millis(60000))) << stream.err();
  fixture.command("close");
  const std::optional<ExitStatus> status = stream.process().waitFor(Millis(30000));
  ASSERT_TRUE(status) << stream.err();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 2) << status->describe();
  const std::string expected =
      "ScreenCaptureKit stopped: the captured window " + id + " was closed\n";
  const std::string err = stream.err();
  EXPECT_EQ(err.substr(err.size() - std::min(err.size(), expected.size())), expected) << err;
}

}  // namespace orvex::test
