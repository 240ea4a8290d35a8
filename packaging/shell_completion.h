#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/option_table.h"

namespace orvex {

// The words an option's value is completed from, read off its table entry:
// the backticked words of its meaning outside parentheses (`tap`, `click`,
// ... of --action; `x11`, `gnome` of --desktop), with its backticked default
// when the meaning names others (`h264` of --codec). None for a meaning that
// only gives examples ("e.g.") or names other options.
std::vector<std::string> completionValues(const OptionSpec& option);

// What the completion offers after an option.
enum class ValueKind { none, words, files, windowIds };
ValueKind valueKind(const OptionSpec& option);

// The bash completion of a program (for
// /usr/share/bash-completion/completions/PROGRAM): its options, the
// values valueKind gives, and for --window-id the ids of the program's own
// --list (nothing when no desktop answers).
std::string bashCompletion(std::string_view program, OptionTable table);

// The zsh completion of a program (for
// /usr/share/zsh/vendor-completions/_PROGRAM), the same with each option's
// meaning and each window's title.
std::string zshCompletion(std::string_view program, OptionTable table);

}  // namespace orvex
