// Two monitors of different sizes: a streamed window taken fullscreen to
// the other monitor changes place and size; the stream follows it (the
// frame is asked again when the crop region changes) and scales the new
// size into the configured one.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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

TEST(GnomeTwoMonitors, AWindowTakenToTheOtherMonitorKeepsStreaming) {
  GnomeSessionOptions options;
  options.monitors = {"1920x1080", "1280x720"};
  GnomeSession session(options);
  GtkFixture fixture(session, {"--title", "Travelling window", "--app-id", "org.orvex.Travel",
                               "--color", "cc2222"});
  TempDir dir;
  ChildOptions child;
  child.argv = {kSckMjpegProgram, "--match", "Travelling window", "--fps", "30"};
  child.env = session.environment();
  child.stdoutFile = dir.file("out");
  child.stderrFile = dir.file("err");
  ChildProcess stream(child);

  // The last part's picture once its centre shows the colour; nothing when
  // none does within the time.
  const auto lastShowing = [&](uint32_t colour) -> std::optional<DecodedImage> {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && stream.running()) {
      const PartStream parts = parseParts(readFile(dir.file("out")));
      if (!parts.jpegs.empty()) {
        std::optional<DecodedImage> last = decodeJpeg(parts.jpegs.back());
        if (last && near(last->centre(), rgbOf(colour), kJpegTolerance)) return last;
      }
      std::this_thread::sleep_for(Millis(50));
    }
    return std::nullopt;
  };
  ASSERT_TRUE(lastShowing(0xcc2222)) << readFile(dir.file("err"));

  fixture.command("fullscreen 1");
  while (fixture.size().first != 1280) {
    ASSERT_TRUE(fixture.waitForLine("size ", Millis(30000))) << "not on the second monitor";
  }
  fixture.command("color 2222cc");
  const std::optional<DecodedImage> moved = lastShowing(0x2222cc);
  ASSERT_TRUE(moved) << readFile(dir.file("err"));
  EXPECT_TRUE(stream.running()) << readFile(dir.file("err"));
  EXPECT_EQ(parseParts(readFile(dir.file("out"))).error, "");
  // The configured size stays; the fullscreen window is scaled to fit it.
  EXPECT_EQ(moved->width, 400);
  EXPECT_EQ(moved->height, 300);
}

}  // namespace
}  // namespace orvex::test
