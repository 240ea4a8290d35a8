#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/main_run_loop.h"

namespace orvex::capture {

// The words a caller writes, one per line, on standard input.
enum class ControlWord { stop, pause, resume, other };

// A line without its line feed: a carriage return before the line feed is
// dropped, tab and Unicode space separators are trimmed at both ends, the
// rest is lowercased and compared exactly.
ControlWord parseControlWord(std::string_view line);

struct ControlActions {
  std::function<void()> stop;  // the single stop request
  std::function<void()> pause;
  std::function<void()> resume;
};

// The command reader's body: reads lines from fd until "stop" or the end of
// input (a read error counts as the end), then makes the stop request once
// and returns. A last line without a line feed still counts.
void readControlWords(int fd, const ControlActions& actions);

// Runs readControlWords on standard input on a dedicated thread of its own,
// so a blocking read never holds up the main run loop or the media queue.
void startCommandReader(ControlActions actions);

// Blocks SIGINT and SIGTERM in the calling thread and so in every thread
// started from it afterwards. First thing in main, before any library starts
// a thread: otherwise a thread that leaves them unblocked would take them and
// end the process without a finished movie.
void blockStopSignals();

// Takes SIGINT and SIGTERM (blocked by blockStopSignals) from a signalfd
// watched on the main run loop, so the handler runs there, outside signal
// context, and the process survives the signal. Each signal calls onSignal.
// Throws std::system_error when the signalfd cannot be made.
void installStopSignals(MainRunLoop& loop, std::function<void()> onSignal);

// The process-wide list of objects that live until the process exits; filled
// once, never emptied.
void keepAlive(std::shared_ptr<void> object);

}  // namespace orvex::capture
