#pragma once

#include "sck-mjpeg/modes.h"
#include "sck-mjpeg/options.h"

namespace orvex::sck {

// The window tool's main routine. Reads the query ("--match", default
// "iPhone") and the window identifier ("--window-id"), then runs one mode:
// "--control" before "--list", both before streaming. Returns the exit
// status: 0 after a listing or a control action, 1 after an error whose
// description went to standard error as one line. Streaming does not return.
int runEntry(const CommandLine& line, const ToolServices& services);

}  // namespace orvex::sck
