#pragma once

#include <cstdint>
#include <optional>

namespace orvex {

struct DisplayMode {
  double width = 0;       // points
  double pixelWidth = 0;  // pixels
};

class DisplayServices {
 public:
  virtual ~DisplayServices() = default;

  // The display's current mode, absent when it cannot be read.
  virtual std::optional<DisplayMode> currentMode(uint32_t displayID) = 0;
  virtual uint32_t mainDisplayID() = 0;
};

}  // namespace orvex
