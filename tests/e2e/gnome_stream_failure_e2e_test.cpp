// A stream whose PipeWire goes away: the stream ends with status 2 and the
// cause. A session of its own, since the test takes PipeWire from it.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/harness/child_process.h"
#include "tests/harness/gnome_session.h"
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

TEST(GnomeStreamFailure, LosingPipeWireEndsTheStreamWithStatusTwoAndItsCause) {
  GnomeSession session;
  GtkFixture fixture(
      session, {"--title", "Failure window", "--app-id", "org.orvex.Failure", "--animate", "5"});
  TempDir dir;
  ChildOptions options;
  options.argv = {kSckMjpegProgram, "--match", "Failure window"};
  options.env = session.environment();
  options.stdoutFile = dir.file("out");
  options.stderrFile = dir.file("err");
  ChildProcess stream(options);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (parseParts(readFile(dir.file("out"))).jpegs.empty() && stream.running() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(Millis(50));
  }
  ASSERT_FALSE(parseParts(readFile(dir.file("out"))).jpegs.empty())
      << readFile(dir.file("err")) << session.log();

  const std::vector<pid_t> pipewire = session.processesNamed("pipewire");
  ASSERT_EQ(pipewire.size(), 1u);
  ::kill(pipewire[0], SIGKILL);

  const std::optional<ExitStatus> status = stream.waitFor(Millis(30000));
  ASSERT_TRUE(status) << readFile(dir.file("err"));
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 2) << status->describe();
  std::istringstream lines(readFile(dir.file("err")));
  std::string line, last;
  while (std::getline(lines, line)) last = line;
  EXPECT_EQ(last.rfind("ScreenCaptureKit stopped: PipeWire", 0), 0u) << last;
}

}  // namespace
}  // namespace orvex::test
