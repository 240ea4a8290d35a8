#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json_writer.h"

namespace orvex::capture {

// A problem that ends the recorder before it records. Thrown up to the entry,
// which alone writes it with fail().
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The one lock every status line is written under. Held only around the
// write of one complete line; no other lock is ever taken while it is held.
std::mutex& outLock();

// One status line: compact JSON with the keys of every object sorted, then a
// line feed. Absent when the object cannot be encoded (a non-finite real).
std::optional<std::string> statusLineText(const JsonObject& object);

// Serialises outside the lock, then hands the whole line to standard output
// in one write under outLock(). Never reports an error: a line that cannot be
// encoded or written is dropped.
void emit(const JsonObject& object);

// Text that is no status line (the help and the version, which a person
// asked for alone) to the same output, in one write under outLock().
void emitText(std::string_view text);

// {"event": "error", "error": message} through emit, then exit status 1.
[[noreturn]] void fail(const std::string& message);

// Ends the process at once with the status. No destructors or exit handlers
// run: the long-lived objects stay alive until the very end, and threads that
// still use them cannot trip over their teardown.
[[noreturn]] void exitProcess(int status);

// Where lines go and how the process ends. The program keeps the defaults
// (standard output, _exit); unit tests capture the lines and the exits.
// Install before any thread emits.
struct StatusOutput {
  std::function<void(std::string_view line)> write;  // called under outLock()
  std::function<void(int status)> exit;              // may throw in tests
};
void setStatusOutput(StatusOutput output);

}  // namespace orvex::capture
