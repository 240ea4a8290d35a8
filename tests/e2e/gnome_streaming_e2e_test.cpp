// Streaming on a headless GNOME Shell session of the file's own: GTK 4
// fixture windows streamed through Mutter's screen cast and PipeWire, the
// parts read back by libjpeg-turbo.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/gnome_session.h"
#include "tests/harness/gnome_session_test.h"
#include "tests/harness/mjpeg_parts.h"
#include "tests/harness/mjpeg_stream.h"
#include "tests/harness/programs.h"

namespace orvex::test {
namespace {

using Clock = std::chrono::steady_clock;

int paletteIndex(Rgb c) {
  for (size_t i = 0; i < std::size(kFixturePalette); ++i) {
    if (near(c, rgbOf(kFixturePalette[i]), kJpegTolerance)) return static_cast<int>(i);
  }
  return -1;
}

using Stream = MjpegStream;
using GnomeStreaming = GnomeSessionTest;

// The window's own colour at its centre and at the middle of its left,
// right and bottom edges (the top is the title bar): no shadow in the
// picture.
void expectWindowColour(const DecodedImage& image, uint32_t colour) {
  const int w = image.width, h = image.height;
  for (const auto& [x, y] : {std::pair{w / 2, h / 2}, std::pair{1, h / 2}, std::pair{w - 2, h / 2},
                             std::pair{w / 2, h - 2}}) {
    EXPECT_TRUE(near(image.at(x, y), rgbOf(colour), kJpegTolerance))
        << "at " << x << "," << y << ": " << image.at(x, y);
  }
}

TEST_F(GnomeStreaming, StreamsAChangingWindowAsWellFormedPartsOfItsFrame) {
  GtkFixture fixture(
      *session_, {"--title", "Stream changing", "--app-id", "org.orvex.StreamChanging", "--size",
                  "360x280", "--animate", "8"});
  const nlohmann::json row = listedRowOf(*session_, fixture.pid());
  ASSERT_FALSE(row.is_null());

  Stream stream(*session_, {"--match", "Stream changing", "--fps", "20"});
  ASSERT_TRUE(stream.waitForParts(1, Millis(60000))) << stream.err();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_TRUE(stream.process().running()) << stream.err();
  stream.process().stop();

  const nlohmann::json frame = stream.frame();
  ASSERT_FALSE(frame.is_null()) << stream.err();
  EXPECT_EQ(frame["x"], row["x"]);
  EXPECT_EQ(frame["y"], row["y"]);
  EXPECT_EQ(frame["w"], row["width"]);
  EXPECT_EQ(frame["h"], row["height"]);
  EXPECT_EQ(frame["scale"], 1.0);

  const PartStream parts = parseParts(stream.out());
  EXPECT_EQ(parts.error, "");
  // About 8 changes a second for 3 s, whatever the renderer manages.
  EXPECT_GE(parts.jpegs.size(), 5u);
  std::set<int> colours;
  for (const std::string& jpeg : parts.jpegs) {
    const std::optional<DecodedImage> image = decodeJpeg(jpeg);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, frame["pw"].get<int>());
    EXPECT_EQ(image->height, frame["ph"].get<int>());
    const int index = paletteIndex(image->at(image->width / 2, image->height / 2));
    EXPECT_GE(index, 0) << image->at(image->width / 2, image->height / 2);
    colours.insert(index);
    if (index >= 0) expectWindowColour(*image, kFixturePalette[index]);
  }
  EXPECT_GE(colours.size(), 3u);
}

TEST_F(GnomeStreaming, ACoveredWindowStillShowsItsOwnPixels) {
  GtkFixture covered(*session_, {"--title", "Stream covered", "--app-id", "org.orvex.StreamCovered",
                                 "--size", "400x300", "--color", "cc2222"});
  GtkFixture cover(*session_, {"--title", "Stream cover", "--app-id", "org.orvex.StreamCover",
                               "--color", "22cc22", "--maximize"});
  // The cover reports its maximized size once the shell has placed it.
  while (cover.size().first < 1900) {
    ASSERT_TRUE(cover.waitForLine("size ", Millis(30000))) << "not maximized";
  }

  Stream stream(*session_, {"--match", "Stream covered"});
  ASSERT_TRUE(stream.waitForParts(1, Millis(60000))) << stream.err();
  const std::optional<DecodedImage> first = decodeJpeg(parseParts(stream.out()).jpegs.front());
  ASSERT_TRUE(first);
  expectWindowColour(*first, 0xcc2222);

  // A change made while covered arrives too (the shell may send the old
  // picture again first, when something else on the screen changed).
  covered.command("color 2222cc");
  const std::optional<DecodedImage> last =
      stream.waitForCentreColour(0x2222cc, kJpegTolerance, Millis(30000));
  stream.process().stop();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->width, 400);
  EXPECT_EQ(last->height, 300);
  expectWindowColour(*last, 0x2222cc);
}

TEST_F(GnomeStreaming, ClosingTheWindowEndsTheStreamWithStatusTwo) {
  expectClosingTheWindowEndsTheStream(
      *session_, {"--title", "Stream closing", "--app-id", "org.orvex.StreamClosing"});
}

}  // namespace
}  // namespace orvex::test
