#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/colours.h"
#include "tests/harness/xvfb_server.h"

namespace orvex::test {

// A running orvex-exact-painter (bench/tools/exact_painter.c): one window
// filled with a new solid colour at exact deadlines, each fill logged.
// Started on a server and waited for until its window is mapped; stopped
// by the destructor.
class ExactPainter {
 public:
  // Throws std::runtime_error when the painter fails or its window does
  // not come up in time.
  ExactPainter(const XvfbServer& server, const std::vector<std::string>& args);
  ~ExactPainter() = default;
  ExactPainter(const ExactPainter&) = delete;
  ExactPainter& operator=(const ExactPainter&) = delete;

  unsigned long window() const { return window_; }

  // Every fill's time (CLOCK_MONOTONIC, ns), fill K at index K, once the
  // painter says it is done. Throws std::runtime_error when it does not
  // finish within the timeout.
  std::vector<uint64_t> fills(Millis timeout);

 private:
  std::unique_ptr<ChildProcess> process_;
  unsigned long window_ = 0;
};

// The painter number (modulo kPainterCycle) whose colour a frame shows, or
// nothing for a colour the painter never fills with (its black before the
// first fill, a frame torn between two).
inline constexpr int kPainterCycle = 729;
std::optional<int> painterNumber(Rgb colour);

}  // namespace orvex::test
