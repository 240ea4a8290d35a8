#pragma once

#include <string>

#include "common/option_table.h"

namespace orvex::sck {

// The window tool's options. Lookups name these entries, never a string of
// their own; the help text and the README's table are made from the same.
namespace opt {
extern const OptionSpec list, control, match, windowID, fps, quality, scale, action, x, y, x2, y2,
    duration, dx, dy, pressEnter, keys, desktop;
}  // namespace opt

// Every option, in the order the help text and the README show them.
OptionTable optionTable();

// The whole --help text: usage, modes, options, examples, exit statuses.
std::string helpText();

// "orvex-sck-mjpeg <version>" and a line feed.
std::string versionText();

}  // namespace orvex::sck
