#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_writer.h"
#include "common/option_table.h"

namespace orvex::sck {

// The process's arguments exactly as given; element 0 is the program path.
// Never parsed ahead: every lookup scans from element 0 and the first match
// wins. Arguments the tool does not read are ignored.
struct CommandLine {
  std::vector<std::string> args;
};

// "--name value" or "--name=value"; absent when not given (a name standing
// last with nothing after it counts as not given).
std::optional<std::string> argValue(const CommandLine& line, const OptionSpec& option);

// True when an argument equals the option's name exactly.
bool hasArg(const CommandLine& line, const OptionSpec& option);

// The option as a finite real, or the default when absent. Throws ToolError
// code 4 "Invalid numeric value for <name>: <value>".
double numericArg(const CommandLine& line, const OptionSpec& option, double defaultValue);

// numericArg clamped to 0...1.
double unitArg(const CommandLine& line, const OptionSpec& option, double defaultValue);

// One line to standard error in a single unbuffered write; errors ignored.
void writeStderr(std::string_view message);

// Text to standard output as it stands; errors ignored.
void writeStdout(std::string_view text);

// One compact JSON document, then a line feed, to standard output. Throws
// JsonEncodingError before anything is written when it cannot be encoded.
void jsonPrint(const JsonValue& value);

}  // namespace orvex::sck
