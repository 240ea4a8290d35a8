#pragma once

#include "platform/capture_geometry.h"

namespace orvex::kde {

// Where a window's frame (as the listing reports it, width × height
// logical pixels) lies in a picture of KWin's window stream: the whole
// picture when it is the frame's size; when the picture is larger (the
// client's shadows drawn around the frame), the frame centred in it; a
// side the picture lacks stays the picture's. No frame known: the whole
// picture.
PixelRect frameInWindowPicture(int pictureWidth, int pictureHeight, int frameWidth,
                               int frameHeight);

}  // namespace orvex::kde
