#include "sck-mjpeg/options.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "common/numbers.h"
#include "sck-mjpeg/tool_error.h"

namespace orvex::sck {

namespace {

// Hands all bytes to the descriptor. One call normally does it; a pipe that
// takes only part (signal, non-blocking descriptor) gets the rest, so a
// reader never sees half a document. Errors end the attempt silently.
void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd waiting{fd, POLLOUT, 0};
      if (::poll(&waiting, 1, -1) < 0 && errno != EINTR) return;
    } else {
      return;
    }
  }
}

}  // namespace

std::optional<std::string> argValue(const CommandLine& line, const OptionSpec& option) {
  const std::string_view name = option.name;
  const auto& args = line.args;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == name && i + 1 < args.size()) return args[i + 1];
    if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
        arg[name.size()] == '=') {
      return arg.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

bool hasArg(const CommandLine& line, const OptionSpec& option) {
  return std::any_of(line.args.begin(), line.args.end(),
                     [&](const std::string& arg) { return arg == option.name; });
}

double numericArg(const CommandLine& line, const OptionSpec& option, double defaultValue) {
  const std::optional<std::string> text = argValue(line, option);
  if (!text) return defaultValue;
  const std::optional<double> value = parseReal(*text);
  if (!value || !std::isfinite(*value)) {
    throw ToolError(4, "Invalid numeric value for " + std::string(option.name) + ": " + *text);
  }
  return *value;
}

double unitArg(const CommandLine& line, const OptionSpec& option, double defaultValue) {
  const double value = numericArg(line, option, defaultValue);
  return std::min(1.0, std::max(0.0, value));
}

void writeStderr(std::string_view message) {
  std::string text(message);
  text.push_back('\n');
  writeAll(STDERR_FILENO, text);
}

void writeStdout(std::string_view text) { writeAll(STDOUT_FILENO, text); }

void jsonPrint(const JsonValue& value) {
  const std::string document = toJson(value);  // throws before anything is written
  writeAll(STDOUT_FILENO, document);
  writeAll(STDOUT_FILENO, "\n");
}

}  // namespace orvex::sck
