#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/capture_geometry.h"

namespace orvex {

// One child of the root window as a display capture sees it: a top-level
// window where no window manager runs, otherwise a window manager's frame,
// and in both cases pop-ups and menus (override-redirect windows).
struct StackedWindow {
  uint32_t id = 0;
  uint32_t client = 0;  // the application's own window inside a frame, or id itself
  PixelRect frame;      // root coordinates, border included
  bool mapped = false;
  // Its pixels can be read: not input-only, and the server keeps storage of
  // its own for it (a compositing manager's overlay window has none).
  bool drawable = true;
  bool hasAlpha = false;             // a visual with an alpha channel (32-bit ARGB)
  std::optional<int32_t> processID;  // the owning process, when known
};

// The children of the root window from bottom to top, kept in step with
// the server's structure notifications. Unknown windows are ignored.
class WindowStack {
 public:
  void reset(std::vector<StackedWindow> bottomToTop) { windows_ = std::move(bottomToTop); }
  // A new child of the root goes on top of its siblings.
  StackedWindow& add(const StackedWindow& window);
  void remove(uint32_t id);
  // Directly above that sibling; at the bottom when there is none.
  void placeAbove(uint32_t id, std::optional<uint32_t> sibling);
  void placeOnTop(uint32_t id);
  StackedWindow* find(uint32_t id);
  const std::vector<StackedWindow>& bottomToTop() const { return windows_; }

 private:
  std::vector<StackedWindow> windows_;
};

// Whose windows a display capture leaves out: every window of these
// processes except the excepted ones (client window identifiers).
struct WindowExclusion {
  std::vector<int32_t> processIDs;
  std::vector<uint32_t> exceptingWindowIDs;

  bool excludes(const StackedWindow& window) const;
};

// A mapped window of an excluded process lies on the area: only then does
// the picture of the area need composing.
bool excludedWindowOnArea(const std::vector<StackedWindow>& bottomToTop, const PixelRect& area,
                          const WindowExclusion& exclusion);

// How a window's pixels go over what lies beneath: replacing it, or blended
// by their alpha.
enum class BlendOp { source, over };

struct WindowDraw {
  uint32_t id = 0;
  PixelRect frame;
  BlendOp op = BlendOp::source;
};

// What to draw for the area, bottom to top, after the background.
struct CompositionPlan {
  bool background = true;  // false when an opaque window covers the whole area
  std::vector<WindowDraw> draws;
};

// The windows that show on the area, leaving out the excluded ones. Windows
// with an alpha channel are blended only where a compositing manager runs:
// without one the server shows their colour channels as they are.
CompositionPlan planComposition(const std::vector<StackedWindow>& bottomToTop,
                                const PixelRect& area, const WindowExclusion& exclusion,
                                bool compositorRuns);

// A square of the root window (of the given size) that no drawable window
// covers, its edges at multiples of its size, as large as possible up to 64
// pixels: the root background repeats from the root's origin, so such a
// square repeated from there shows any background pattern whose tile
// divides its size. Nothing when the windows cover every pixel.
std::optional<PixelRect> uncoveredBackgroundTile(const std::vector<StackedWindow>& bottomToTop,
                                                 int rootWidth, int rootHeight);

}  // namespace orvex
