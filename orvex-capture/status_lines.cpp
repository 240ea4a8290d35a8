#include "orvex-capture/status_lines.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace orvex::capture {

namespace {

void writeToStandardOutput(std::string_view line) {
  // One write hands the whole line over; the loop only covers a pipe that
  // takes it in parts, still under the lock, so lines never interleave.
  while (!line.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<size_t>(n));
  }
}

StatusOutput& output() {
  static StatusOutput current{writeToStandardOutput, nullptr};
  return current;
}

}  // namespace

std::mutex& outLock() {
  static std::mutex lock;
  return lock;
}

std::optional<std::string> statusLineText(const JsonObject& object) {
  try {
    std::string text = toJson(JsonValue(object), JsonOptions{.sortKeys = true});
    text.push_back('\n');
    return text;
  } catch (const JsonEncodingError&) {
    return std::nullopt;
  }
}

void emit(const JsonObject& object) {
  std::optional<std::string> line = statusLineText(object);
  if (!line) return;
  std::lock_guard<std::mutex> guard(outLock());
  if (output().write) output().write(*line);
}

void emitText(std::string_view text) {
  std::lock_guard<std::mutex> guard(outLock());
  if (output().write) output().write(text);
}

void exitProcess(int status) {
  if (output().exit) output().exit(status);
  std::_Exit(status);
}

void fail(const std::string& message) {
  emit({{"event", "error"}, {"error", message}});
  exitProcess(1);
}

void setStatusOutput(StatusOutput replacement) {
  if (!replacement.write) replacement.write = writeToStandardOutput;
  output() = std::move(replacement);
}

}  // namespace orvex::capture
