#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kde/window_crop.h"

namespace orvex::kde {
namespace {

TEST(KdeWindowCrop, CutsTheListedFrameOutOfTheStreamsPicture) {
  struct Case {
    std::string name;
    int pictureWidth, pictureHeight, frameWidth, frameHeight;
    PixelRect expected;
  };
  const std::vector<Case> cases = {
      {"the picture is the frame", 400, 300, 400, 300, {0, 0, 400, 300}},
      {"shadows around the frame", 452, 352, 400, 300, {26, 26, 400, 300}},
      {"an odd margin rounds down", 401, 303, 400, 300, {0, 1, 400, 300}},
      {"a picture smaller than the frame (mid-resize)", 380, 300, 400, 320, {0, 0, 380, 300}},
      {"wider only", 420, 300, 400, 300, {10, 0, 400, 300}},
      {"no frame known", 640, 480, 0, 0, {0, 0, 640, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PixelRect r =
        frameInWindowPicture(c.pictureWidth, c.pictureHeight, c.frameWidth, c.frameHeight);
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
    EXPECT_EQ(r.width, c.expected.width);
    EXPECT_EQ(r.height, c.expected.height);
  }
}

}  // namespace
}  // namespace orvex::kde
