#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace orvex {

// A failure reported by a platform service. Its description is what the
// programs print; domain and code identify it.
class PlatformError : public std::runtime_error {
 public:
  PlatformError(std::string domain, int code, const std::string& description)
      : std::runtime_error(description), domain_(std::move(domain)), code_(code) {}

  // A failure whose cause is the desktop refusing this process access (a
  // screen cast the user did not allow), not a missing or broken service.
  static PlatformError permissionDenied(std::string domain, int code,
                                        const std::string& description) {
    PlatformError error(std::move(domain), code, description);
    error.permissionDenied_ = true;
    return error;
  }

  const std::string& domain() const { return domain_; }
  int code() const { return code_; }
  std::string description() const { return what(); }
  bool isPermissionDenial() const { return permissionDenied_; }

 private:
  std::string domain_;
  int code_;
  bool permissionDenied_ = false;
};

}  // namespace orvex
