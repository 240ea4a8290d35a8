#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/geometry.h"
#include "orvex-capture/capture_options.h"
#include "platform/capture_stream.h"
#include "platform/shareable_content.h"

namespace orvex::capture {

// What a recording captures, decided once from the snapshot and the options.
struct Target {
  ContentFilter filter;
  Rect captureRect;                            // global points: output size, "rect", input watcher
  std::optional<Rect> sourceRect;              // in the display's or the window's own points
  std::optional<CaptureDisplay> scaleDisplay;  // whose pixel scale sets the output size
  std::optional<CaptureWindow> window;         // window recordings
  std::optional<uint32_t> displayID;           // display and area recordings: the recorded display
  std::optional<CropInsets> crop;              // window recordings with --crop
};

// The window rules when any of --window-id, --match or --pid has a value
// (parsable or not); otherwise the display rules, which turn into the area
// rules when --area has a value. --crop is read only for a window target,
// after the window was chosen. mainDisplayID stands in for an absent or
// unparseable --display. Throws FatalError with the text of the failed rule.
Target selectTarget(const CommandLine& line, const ShareableContent& snapshot,
                    const std::vector<int32_t>& excludedProcessIDs, uint32_t mainDisplayID);

// The intersection, or absent when the rectangles do not overlap (touching
// edges give an empty, present rectangle).
std::optional<Rect> intersection(Rect a, Rect b);

}  // namespace orvex::capture
