#include "common/option_table.h"

#include <algorithm>
#include <vector>

namespace orvex {

namespace {

constexpr size_t kUsageColumn = 2;
constexpr size_t kMeaningColumn = 24;

std::string withoutBackticks(std::string_view text) {
  std::string plain;
  for (char c : text) {
    if (c != '`') plain.push_back(c);
  }
  return plain;
}

// Columns a terminal gives the text: UTF-8 continuation bytes take none.
size_t columns(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> result;
  size_t start = 0;
  while (start < text.size()) {
    size_t space = text.find(' ', start);
    if (space == std::string_view::npos) space = text.size();
    if (space > start) result.push_back(text.substr(start, space - start));
    start = space + 1;
  }
  return result;
}

}  // namespace

const OptionSpec kHelpOption{"--help", "", "",
                             "print this help and exit (also `-h`; only when alone)"};
const OptionSpec kVersionOption{"--version", "", "",
                                "print the program's name and version and exit (only when alone)"};

std::optional<std::string> helpOrVersion(std::span<const std::string> args, const std::string& help,
                                         const std::string& version) {
  if (isSoleArgument(args, {kHelpOption.name, "-h"})) return help;
  if (isSoleArgument(args, {kVersionOption.name})) return version;
  return std::nullopt;
}

bool asksHelpOrVersion(std::span<const std::string> args) {
  return isSoleArgument(args, {kHelpOption.name, "-h", kVersionOption.name});
}

std::string optionUsage(const OptionSpec& option) {
  std::string usage(option.name);
  if (!option.placeholder.empty()) {
    usage.push_back(' ');
    usage.append(option.placeholder);
  }
  return usage;
}

std::string markdownRow(const OptionSpec& option) {
  const std::string fallback =
      option.defaultValue.empty() ? " " : " " + std::string(option.defaultValue) + " ";
  return "| `" + optionUsage(option) + "` |" + fallback + "| " + std::string(option.meaning) + " |";
}

std::string helpOptionLines(OptionTable table, size_t width) {
  std::string text;
  for (const OptionSpec* option : table) {
    const std::string meaning = withoutBackticks(option->meaning);
    std::vector<std::string> pieces;
    for (std::string_view word : words(meaning)) pieces.emplace_back(word);
    // The default stays in one piece, so that it is never cut apart.
    if (!option->defaultValue.empty()) {
      pieces.push_back("(default: " + withoutBackticks(option->defaultValue) + ")");
    }
    std::string line(kUsageColumn, ' ');
    line += optionUsage(*option);
    // A long usage gets the meaning on a line of its own.
    if (columns(line) + 2 > kMeaningColumn) {
      text += line + "\n";
      line.clear();
    }
    line.resize(kMeaningColumn, ' ');
    size_t used = kMeaningColumn;
    bool lineHasWord = false;
    for (const std::string& word : pieces) {
      if (lineHasWord && used + 1 + columns(word) > width) {
        text += line + "\n";
        line.assign(kMeaningColumn, ' ');
        used = kMeaningColumn;
        lineHasWord = false;
      }
      if (lineHasWord) {
        line.push_back(' ');
        ++used;
      }
      line.append(word);
      used += columns(word);
      lineHasWord = true;
    }
    text += line + "\n";
  }
  return text;
}

const OptionSpec* findOption(OptionTable table, std::string_view name) {
  auto found = std::find_if(table.begin(), table.end(),
                            [&](const OptionSpec* option) { return option->name == name; });
  return found == table.end() ? nullptr : *found;
}

bool isSoleArgument(std::span<const std::string> args,
                    std::initializer_list<std::string_view> names) {
  if (args.size() != 2) return false;
  return std::find(names.begin(), names.end(), args[1]) != names.end();
}

}  // namespace orvex
