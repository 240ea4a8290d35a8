// Streaming on a headless KWin session of the file's own: GTK 4 fixture
// windows streamed through KWin's screencast and PipeWire, the parts read
// back by libjpeg-turbo.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/gnome_session.h"
#include "tests/harness/kde_session_test.h"
#include "tests/harness/mjpeg_parts.h"
#include "tests/harness/mjpeg_stream.h"
#include "tests/harness/programs.h"

namespace orvex::test {
namespace {

using Clock = std::chrono::steady_clock;

// The window's own colour at its centre and near each edge: no shadow and
// nothing of the desktop in the picture.
void expectWindowColour(const DecodedImage& image, uint32_t colour) {
  const int w = image.width, h = image.height;
  for (const auto& [x, y] : {std::pair{w / 2, h / 2}, std::pair{2, h / 2}, std::pair{w - 3, h / 2},
                             std::pair{w / 2, 2}, std::pair{w / 2, h - 3}}) {
    EXPECT_TRUE(near(image.at(x, y), rgbOf(colour), kJpegTolerance))
        << "at " << x << "," << y << ": " << image.at(x, y);
  }
}

class KdeStreaming : public KdeSessionTest {
 protected:
  void SetUp() override {
    KdeSessionTest::SetUp();
    if (session_ != nullptr && session_->kwinMajorVersion() >= 6) GTEST_SKIP() << kNoCaptureOnKwin6;
  }
};

TEST_F(KdeStreaming, StreamsTheWindowsOwnColourAtItsFrameSizeAlsoWhenCovered) {
  GtkFixture covered(*session_,
                     {"--title", "Kde stream covered", "--app-id", "org.orvex.KdeStreamCovered",
                      "--size", "400x300", "--color", "cc2222"});
  const nlohmann::json row = listedRowOf(*session_, covered.pid());
  ASSERT_FALSE(row.is_null());

  MjpegStream stream(*session_, {"--match", "Kde stream covered"});
  ASSERT_TRUE(stream.waitForParts(1, Millis(60000))) << stream.err();
  const nlohmann::json frame = stream.frame();
  ASSERT_FALSE(frame.is_null()) << stream.err();
  EXPECT_EQ(frame["w"], row["width"]);
  EXPECT_EQ(frame["h"], row["height"]);
  const std::optional<DecodedImage> first = decodeJpeg(parseParts(stream.out()).jpegs.front());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, frame["pw"].get<int>());
  EXPECT_EQ(first->height, frame["ph"].get<int>());
  expectWindowColour(*first, 0xcc2222);

  // A maximized window over it: the stream still shows the covered
  // window's own pixels, and a change made while covered arrives.
  GtkFixture cover(*session_, {"--title", "Kde stream cover", "--app-id",
                               "org.orvex.KdeStreamCover", "--color", "22cc22", "--maximize"});
  while (cover.size().first < 1900) {
    ASSERT_TRUE(cover.waitForLine("size ", Millis(30000))) << "not maximized";
  }
  covered.command("color 2222cc");
  const std::optional<DecodedImage> last =
      stream.waitForCentreColour(0x2222cc, kJpegTolerance, Millis(30000));
  ASSERT_TRUE(stream.process().running()) << stream.err();
  stream.process().stop();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->width, frame["pw"].get<int>());
  EXPECT_EQ(last->height, frame["ph"].get<int>());
  expectWindowColour(*last, 0x2222cc);
}

TEST_F(KdeStreaming, AStillWindowGoesIdleAndAChangeWakesIt) {
  GtkFixture fixture(*session_, {"--title", "Kde stream still", "--app-id",
                                 "org.orvex.KdeStreamStill", "--color", "808020"});
  MjpegStream stream(*session_, {"--match", "Kde stream still", "--fps", "30"});
  ASSERT_TRUE(stream.waitForParts(1, Millis(60000))) << stream.err();
  // Nothing changes: after the first picture (and perhaps a repaint or two
  // while the window settles) no more parts come.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const size_t settled = parseParts(stream.out()).jpegs.size();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(parseParts(stream.out()).jpegs.size(), settled);
  fixture.command("color 208080");
  const std::optional<DecodedImage> last =
      stream.waitForCentreColour(0x208080, kJpegTolerance, Millis(30000));
  stream.process().stop();
  ASSERT_TRUE(last);
  expectWindowColour(*last, 0x208080);
}

TEST_F(KdeStreaming, ClosingTheWindowEndsTheStreamWithStatusTwo) {
  expectClosingTheWindowEndsTheStream(
      *session_, {"--title", "Kde stream closing", "--app-id", "org.orvex.KdeStreamClosing"});
}

// KWin killed mid-stream, in a session of the test's own.
TEST(KdeStreamingKwinGone, KwinDyingEndsTheStreamWithStatusTwo) {
  KdeSession session;
  if (session.kwinMajorVersion() >= 6) GTEST_SKIP() << kNoCaptureOnKwin6;
  GtkFixture fixture(session, {"--title", "Kde stream gone", "--app-id", "org.orvex.KdeStreamGone",
                               "--animate", "10"});
  MjpegStream stream(session, {"--match", "Kde stream gone"});
  ASSERT_TRUE(stream.waitForParts(2, Millis(60000))) << stream.err();
  session.killKwin();
  const std::optional<ExitStatus> status = stream.process().waitFor(Millis(30000));
  ASSERT_TRUE(status) << stream.err();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 2) << status->describe();
  const std::string expected = "ScreenCaptureKit stopped: KWin went away\n";
  const std::string err = stream.err();
  EXPECT_EQ(err.substr(err.size() - std::min(err.size(), expected.size())), expected) << err;
}

}  // namespace
}  // namespace orvex::test
