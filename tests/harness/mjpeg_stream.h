#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/environment.h"
#include "tests/harness/mjpeg_parts.h"
#include "tests/harness/wayland_session.h"

namespace orvex::test {

// orvex-sck-mjpeg streaming a window of a Wayland session into files.
class MjpegStream {
 public:
  MjpegStream(const WaylandSession& session, const std::vector<std::string>& args);

  std::string out() const;
  std::string err() const;
  ChildProcess& process() { return *process_; }
  // Waits until that many parts arrived; false after the timeout or when
  // the program ended first.
  bool waitForParts(size_t count, Millis timeout);
  // The "frame" line the program wrote on standard error; null without one.
  nlohmann::json frame() const;
  // Waits until the newest part shows the colour (within tolerance) at its
  // centre; that part, or after the timeout the newest one there is.
  std::optional<DecodedImage> waitForCentreColour(uint32_t colour, int tolerance, Millis timeout);

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
};

// The window tool's --list row of the process's window; null when it lists
// none (or prints no JSON).
nlohmann::json listedRowOf(const WaylandSession& session, pid_t pid);

// A fixture window (opened with fixtureArgs) streamed by id, then closed:
// the stream ends with status 2 and says which window was closed.
void expectClosingTheWindowEndsTheStream(const WaylandSession& session,
                                         const std::vector<std::string>& fixtureArgs);

}  // namespace orvex::test
