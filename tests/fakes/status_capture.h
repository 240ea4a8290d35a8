#pragma once

// Captures the recorder's status lines and exits for the life of a test:
// lines are kept as text and parsed; fail() ends by throwing ExitCalled, so
// the test sees the status instead of the process ending.

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "orvex-capture/status_lines.h"

namespace orvex::fakes {

struct ExitCalled {
  int status;
};

class StatusCapture {
 public:
  StatusCapture() {
    capture::setStatusOutput({[this](std::string_view line) { append(line); },
                              [](int status) { throw ExitCalled{status}; }});
  }
  ~StatusCapture() { capture::setStatusOutput({}); }
  StatusCapture(const StatusCapture&) = delete;
  StatusCapture& operator=(const StatusCapture&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  std::vector<nlohmann::json> parsed() {
    std::vector<nlohmann::json> all;
    for (const std::string& line : lines()) all.push_back(nlohmann::json::parse(line));
    return all;
  }
  std::vector<std::string> events() {
    std::vector<std::string> names;
    for (const nlohmann::json& j : parsed()) names.push_back(j.value("event", ""));
    return names;
  }

 private:
  void append(std::string_view line) {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.emplace_back(line);
  }

  std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace orvex::fakes
