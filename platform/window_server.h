#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

// One entry of the window server's list of on-screen windows. Each field may
// be missing, as in a loosely typed dictionary; the row builder decides.
struct WindowServerBounds {
  std::optional<double> x, y, width, height;
};

struct WindowServerEntry {
  std::optional<uint32_t> number;   // window identifier
  std::optional<int32_t> ownerPID;  // owning process
  std::optional<std::string> ownerName;
  std::optional<std::string> name;  // title
  std::optional<WindowServerBounds> bounds;
};

class WindowServer {
 public:
  virtual ~WindowServer() = default;

  // On-screen windows, desktop elements excluded, in the server's order
  // (topmost first). Absent when the list cannot be obtained. Never throws.
  virtual std::optional<std::vector<WindowServerEntry>> onScreenWindowList() = 0;

  // Reaches the window server now, when no connection is open yet. Throws
  // PlatformError with the description a listing would give when it cannot
  // be reached at all: a list that is only unreadable must not pass for a
  // desktop without the wanted window.
  virtual void ensureReachable() = 0;
};

}  // namespace orvex
