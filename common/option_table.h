#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvex {

// One command-line option of a program. Each program keeps one table of
// these; its lookups, its --help text and the README's option tables all
// come from that table, so they cannot drift apart.
struct OptionSpec {
  std::string_view name;          // "--fps"
  std::string_view placeholder;   // "N"; empty for a flag
  std::string_view defaultValue;  // as shown to users; empty when there is none
  std::string_view meaning;       // one sentence; `code` in backticks
};

using OptionTable = std::span<const OptionSpec* const>;

// The two options every program has: asked for alone, they answer at once.
extern const OptionSpec kHelpOption;     // "--help" (and "-h")
extern const OptionSpec kVersionOption;  // "--version"

// What a command line that is only a request for help or the version gets
// printed; absent for any other command line (these words anywhere else are
// ignored like other unknown arguments).
std::optional<std::string> helpOrVersion(std::span<const std::string> args, const std::string& help,
                                         const std::string& version);

// Whether the command line is only a request for help or the version: such
// a run needs no desktop.
bool asksHelpOrVersion(std::span<const std::string> args);

// "--fps N", or the name alone for a flag.
std::string optionUsage(const OptionSpec& option);

// The option as a row of the README's Markdown table:
// "| `--fps N` | 20 | meaning |".
std::string markdownRow(const OptionSpec& option);

// The options for --help: usage, then the meaning (backticks dropped, the
// default appended), wrapped to width columns with a hanging indent.
std::string helpOptionLines(OptionTable table, size_t width = 79);

// The option with this exact name; null when the table has none.
const OptionSpec* findOption(OptionTable table, std::string_view name);

// True when the arguments (element 0 the program) are exactly one argument
// equal to one of names: help and version answer only when given alone.
bool isSoleArgument(std::span<const std::string> args,
                    std::initializer_list<std::string_view> names);

}  // namespace orvex
