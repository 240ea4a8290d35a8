#pragma once

#include <string>

#include "common/option_table.h"

namespace orvex::capture {

// The recorder's options. Lookups name these entries, never a string of
// their own; the help text and the README's table are made from the same.
namespace opt {
extern const OptionSpec list, allWindows, out, fps, codec, windowID, match, pid, display, area,
    crop, scale, excludePID, systemAudio, mic, events, keys, desktop;
}  // namespace opt

// Every option, in the order the help text and the README show them.
OptionTable optionTable();

// The whole --help text: usage, control words, options, examples, exit
// statuses.
std::string helpText();

// "orvex-capture <version>" and a line feed.
std::string versionText();

}  // namespace orvex::capture
