#pragma once

#include <stdexcept>
#include <string>

namespace orvex {

// A failure reported by a platform service. Its description is what the
// programs print; domain and code identify it.
class PlatformError : public std::runtime_error {
 public:
  PlatformError(std::string domain, int code, const std::string& description)
      : std::runtime_error(description), domain_(std::move(domain)), code_(code) {}

  const std::string& domain() const { return domain_; }
  int code() const { return code_; }
  std::string description() const { return what(); }

 private:
  std::string domain_;
  int code_;
};

}  // namespace orvex
