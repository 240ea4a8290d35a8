#include "platform/window_stack.h"

#include <algorithm>
#include <cstdint>

namespace orvex {

namespace {

bool intersects(const PixelRect& a, const PixelRect& b) {
  return !a.isEmpty() && !b.isEmpty() && a.x < b.x + b.width && b.x < a.x + a.width &&
         a.y < b.y + b.height && b.y < a.y + a.height;
}

bool covers(const PixelRect& outer, const PixelRect& inner) {
  return outer.x <= inner.x && outer.y <= inner.y &&
         outer.x + outer.width >= inner.x + inner.width &&
         outer.y + outer.height >= inner.y + inner.height;
}

bool paints(const StackedWindow& w) { return w.mapped && w.drawable && !w.frame.isEmpty(); }

template <class T>
bool contains(const std::vector<T>& values, T value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

StackedWindow& WindowStack::add(const StackedWindow& window) {
  remove(window.id);  // an identifier the server reuses names a new window
  windows_.push_back(window);
  return windows_.back();
}

void WindowStack::remove(uint32_t id) {
  std::erase_if(windows_, [id](const StackedWindow& w) { return w.id == id; });
}

void WindowStack::placeAbove(uint32_t id, std::optional<uint32_t> sibling) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [id](const StackedWindow& w) { return w.id == id; });
  if (it == windows_.end()) return;
  if (sibling) {
    auto below = std::find_if(windows_.begin(), windows_.end(),
                              [&](const StackedWindow& w) { return w.id == *sibling; });
    // A sibling we never heard of: keep the order rather than guess.
    if (below == windows_.end() || below == it) return;
  }
  StackedWindow moved = std::move(*it);
  windows_.erase(it);
  auto at = windows_.begin();
  if (sibling) {
    at = std::find_if(windows_.begin(), windows_.end(),
                      [&](const StackedWindow& w) { return w.id == *sibling; }) +
         1;
  }
  windows_.insert(at, std::move(moved));
}

void WindowStack::placeOnTop(uint32_t id) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [id](const StackedWindow& w) { return w.id == id; });
  if (it == windows_.end()) return;
  std::rotate(it, it + 1, windows_.end());
}

StackedWindow* WindowStack::find(uint32_t id) {
  for (StackedWindow& w : windows_) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

bool WindowExclusion::excludes(const StackedWindow& window) const {
  return window.processID && contains(processIDs, *window.processID) &&
         !contains(exceptingWindowIDs, window.client) && !contains(exceptingWindowIDs, window.id);
}

bool excludedWindowOnArea(const std::vector<StackedWindow>& bottomToTop, const PixelRect& area,
                          const WindowExclusion& exclusion) {
  return std::any_of(bottomToTop.begin(), bottomToTop.end(), [&](const StackedWindow& w) {
    return w.mapped && intersects(w.frame, area) && exclusion.excludes(w);
  });
}

CompositionPlan planComposition(const std::vector<StackedWindow>& bottomToTop,
                                const PixelRect& area, const WindowExclusion& exclusion,
                                bool compositorRuns) {
  CompositionPlan plan;
  // From the top down, stopping at the first opaque window that covers the
  // whole area: nothing beneath it shows.
  for (auto it = bottomToTop.rbegin(); it != bottomToTop.rend(); ++it) {
    const StackedWindow& w = *it;
    if (!paints(w) || !intersects(w.frame, area) || exclusion.excludes(w)) continue;
    const BlendOp op = compositorRuns && w.hasAlpha ? BlendOp::over : BlendOp::source;
    plan.draws.push_back({w.id, w.frame, op});
    if (op == BlendOp::source && covers(w.frame, area)) {
      plan.background = false;
      break;
    }
  }
  std::reverse(plan.draws.begin(), plan.draws.end());
  return plan;
}

std::optional<PixelRect> uncoveredBackgroundTile(const std::vector<StackedWindow>& bottomToTop,
                                                 int rootWidth, int rootHeight) {
  const PixelRect screen{0, 0, rootWidth, rootHeight};
  std::vector<PixelRect> covering;
  for (const StackedWindow& w : bottomToTop) {
    if (paints(w)) covering.push_back(w.frame);
  }
  // If a free aligned square exists, sliding it left and then up until it
  // meets a window or the screen's edge ends where a window's right (or
  // bottom) edge, rounded up to the grid, or the screen's origin lies; so
  // those are the only places to try.
  for (int size = 64; size >= 1; size /= 2) {
    auto candidates = [&](bool horizontal) {
      std::vector<int> values = {0};
      for (const PixelRect& r : covering) {
        const int edge = horizontal ? r.x + r.width : r.y + r.height;
        values.push_back(edge <= 0 ? 0 : (edge + size - 1) / size * size);
      }
      std::sort(values.begin(), values.end());
      values.erase(std::unique(values.begin(), values.end()), values.end());
      return values;
    };
    const std::vector<int> xs = candidates(true);
    const std::vector<int> ys = candidates(false);
    for (int y : ys) {
      for (int x : xs) {
        const PixelRect tile{x, y, size, size};
        if (!covers(screen, tile)) continue;
        const bool free = std::none_of(covering.begin(), covering.end(),
                                       [&](const PixelRect& r) { return intersects(r, tile); });
        if (free) return tile;
      }
    }
  }
  return std::nullopt;
}

}  // namespace orvex
