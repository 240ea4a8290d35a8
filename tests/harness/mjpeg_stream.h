#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/environment.h"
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

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace orvex::test
