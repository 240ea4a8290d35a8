#include "platform/kde/kwin_script_calls.h"

#include <charconv>

namespace orvex::kde {

namespace {
constexpr std::string_view kPluginPrefix = "orvex-";
}  // namespace

bool isCallFromKWin(std::string_view sender, std::string_view kwinOwner) {
  // Unique names start with ':'; a well-known name is never a sender.
  return !kwinOwner.empty() && kwinOwner.front() == ':' && sender == kwinOwner;
}

std::string scriptPluginName(std::string_view purpose, pid_t pid) {
  return std::string(kPluginPrefix) + std::string(purpose) + "-" + std::to_string(pid);
}

std::optional<pid_t> scriptOwnerPid(std::string_view pluginName) {
  if (pluginName.substr(0, kPluginPrefix.size()) != kPluginPrefix) return std::nullopt;
  const size_t dash = pluginName.rfind('-');
  if (dash == std::string_view::npos || dash < kPluginPrefix.size() + 1) return std::nullopt;
  const std::string_view digits = pluginName.substr(dash + 1);
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() || pid <= 0) {
    return std::nullopt;
  }
  // The purpose is a plain word: nothing that could name another file.
  for (char c : pluginName.substr(kPluginPrefix.size(), dash - kPluginPrefix.size())) {
    if (!((c >= 'a' && c <= 'z') || c == '-')) return std::nullopt;
  }
  return pid;
}

}  // namespace orvex::kde
