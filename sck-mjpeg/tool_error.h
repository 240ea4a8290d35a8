#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvex::sck {

// The window tool's own failures: domain "OrvexSCK", a code from 2 to 11 and
// the message the entry prints. Thrown up to the entry, which alone prints.
class ToolError : public std::runtime_error {
 public:
  ToolError(int64_t code, const std::string& message) : std::runtime_error(message), code_(code) {}

  static constexpr const char* kDomain = "OrvexSCK";
  int64_t code() const { return code_; }

 private:
  int64_t code_;
};

}  // namespace orvex::sck
