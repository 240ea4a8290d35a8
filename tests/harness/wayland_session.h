#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvex::test {

// A desktop session of the test's own that Wayland clients join: what a
// fixture window needs of it.
class WaylandSession {
 public:
  virtual ~WaylandSession() = default;
  // A child environment that reaches this session only.
  virtual std::vector<std::string> environment(
      const std::vector<std::string>& extra = {}) const = 0;
  // Whether the desktop shows a window of the process (mapped, not
  // minimized, with a frame).
  virtual bool showsWindowOf(pid_t pid) const = 0;
};

}  // namespace orvex::test
