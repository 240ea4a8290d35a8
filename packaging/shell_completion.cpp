#include "packaging/shell_completion.h"

#include <algorithm>

namespace orvex {

namespace {

// The backticked words of text outside parentheses.
std::vector<std::string> backticked(std::string_view text) {
  std::vector<std::string> words;
  int depth = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (c != '`') continue;
    const size_t end = text.find('`', at + 1);
    if (end == std::string_view::npos) break;
    if (depth == 0) words.emplace_back(text.substr(at + 1, end - at - 1));
    at = end;
  }
  return words;
}

bool isWindowId(const OptionSpec& option) { return option.name == "--window-id"; }

std::string functionName(std::string_view program) {
  std::string name = "_";
  for (const char c : program) name.push_back(c == '-' ? '_' : c);
  return name;
}

std::string joined(const std::vector<std::string>& words, std::string_view separator) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text.append(separator);
    text.append(word);
  }
  return text;
}

// The meaning as one line of plain text: backticks dropped, the first
// clause only.
std::string summary(std::string_view meaning) {
  std::string text;
  for (const char c : meaning) {
    if (c != '`') text.push_back(c);
  }
  if (const size_t cut = text.find(';'); cut != std::string::npos) text.resize(cut);
  return text;
}

// Text inside a zsh _arguments description: brackets and colons escaped,
// single quotes closed and reopened.
std::string zshDescription(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out.push_back('\\');
    if (c == '\'') {
      out.append("'\\''");
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// The ids and titles of the windows a program's --list prints, one
// "ID<tab>TITLE" a line, from either program's output (the recorder's
// displays are cut off first). A --desktop already on the command line is
// passed on; nothing at all when the listing fails or takes too long.
constexpr const char* kWindowLister = R"sh(  local listing
  listing=$(timeout 3 "$1" ${2:+--desktop "$2"} --list 2>/dev/null) || return 0
  listing=${listing#*\"windows\":}
  printf '%s\n' "$listing" |
    grep -o '"id":[0-9]*\|"title":"\([^"\\]\|\\.\)*"' |
    sed -e 's/^"id"://' -e 's/^"title":"\(.*\)"$/\1/' -e 's/\\\//\//g' -e 's/\\"/"/g' |
    paste - -
)sh";

// text with each %fn% replaced by the completion function's name.
std::string named(const std::string& function, std::string_view text) {
  constexpr std::string_view kName = "%fn%";
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t next = text.find(kName, at);
    out.append(text.substr(at, next - at));
    if (next == std::string_view::npos) break;
    out += function;
    at = next + kName.size();
  }
  return out;
}

}  // namespace

std::vector<std::string> completionValues(const OptionSpec& option) {
  if (option.meaning.find("e.g.") != std::string_view::npos) return {};
  std::vector<std::string> values;
  for (std::string& word : backticked(option.meaning)) {
    if (word.rfind("-", 0) == 0) continue;
    if (std::find(values.begin(), values.end(), word) == values.end()) values.push_back(word);
  }
  if (values.empty()) return values;
  for (std::string& word : backticked(option.defaultValue)) {
    if (std::find(values.begin(), values.end(), word) == values.end()) values.push_back(word);
  }
  return values;
}

ValueKind valueKind(const OptionSpec& option) {
  if (option.placeholder.empty()) return ValueKind::none;
  if (isWindowId(option)) return ValueKind::windowIds;
  if (option.placeholder == "PATH") return ValueKind::files;
  return completionValues(option).empty() ? ValueKind::none : ValueKind::words;
}

std::string bashCompletion(std::string_view program, OptionTable table) {
  const std::string function = functionName(program);
  std::vector<std::string> names;
  std::string cases;
  std::string valued;
  for (const OptionSpec* option : table) {
    names.emplace_back(option->name);
    if (option->placeholder.empty()) continue;
    const std::string name(option->name);
    switch (valueKind(*option)) {
      case ValueKind::words:
        cases += "    " + name + ") COMPREPLY=($(compgen -W \"" +
                 joined(completionValues(*option), " ") + "\" -- \"$cur\")) ;;\n";
        break;
      case ValueKind::files:
        cases += "    " + name + ") COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n";
        break;
      case ValueKind::windowIds:
        cases += "    " + name + ") " + function + "_windows \"$cur\" ;;\n";
        break;
      case ValueKind::none:
        valued += valued.empty() ? name : "|" + name;
        break;
    }
  }
  std::string script = "# bash completion for " + std::string(program) +
                       ", made from its option table when it was built.\n\n";
  script += function + "_list() {\n" + kWindowLister + "}\n\n";
  script += named(
      function, R"sh(# The windows as candidates: the id alone when one is left, else "ID (TITLE)".
%fn%_windows() {
  local cur=$1 desktop= i id title
  for ((i = 1; i < ${#COMP_WORDS[@]} - 1; i++)); do
    [ "${COMP_WORDS[i]}" = --desktop ] && desktop=${COMP_WORDS[i + 1]}
  done
  local -a ids=() rows=()
  while IFS=$'\t' read -r id title; do
    [[ $id == "$cur"* ]] || continue
    ids+=("$id")
    rows+=("$id ($title)")
  done < <(%fn%_list "${COMP_WORDS[0]}" "$desktop")
  if [ ${#ids[@]} -eq 1 ]; then COMPREPLY=("${ids[0]}"); else COMPREPLY=("${rows[@]}"); fi
}

%fn%() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  # --name=value: bash splits at the equals sign.
  if [ "$cur" = = ]; then
    cur=
  elif [ "$prev" = = ] && [ "$COMP_CWORD" -ge 2 ]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  COMPREPLY=()
  case $prev in
)sh");
  script += cases;
  if (!valued.empty()) script += "    " + valued + ") ;;\n";
  script += "    *) COMPREPLY=($(compgen -W \"" + joined(names, " ") + "\" -- \"$cur\")) ;;\n";
  script += "  esac\n";
  script += "}\n";
  script += "complete -F " + function + " " + std::string(program) + "\n";
  return script;
}

std::string zshCompletion(std::string_view program, OptionTable table) {
  const std::string function = functionName(program);
  std::string script = "#compdef " + std::string(program) + "\n";
  script += "# zsh completion for " + std::string(program) +
            ", made from its option table when it was built.\n\n";
  script += function + "_list() {\n" + kWindowLister + "}\n\n";
  script += named(function, R"sh(# The windows of the current listing, each with its title.
%fn%_windows() {
  local desktop=${opt_args[--desktop]} id title
  local -a windows
  while IFS=$'\t' read -r id title; do
    windows+=("$id:${title//:/\\:}")
  done < <(%fn%_list "${words[1]}" "$desktop")
  _describe -t windows window windows
}

%fn%() {
)sh");
  script += "  _arguments -s";
  for (const OptionSpec* option : table) {
    std::string name(option->name);
    const std::string description = zshDescription(summary(option->meaning));
    if (option->placeholder.empty()) {
      script += " \\\n    '" + name + "[" + description + "]'";
      continue;
    }
    std::string action;
    switch (valueKind(*option)) {
      case ValueKind::words:
        action = "(" + joined(completionValues(*option), " ") + ")";
        break;
      case ValueKind::files:
        action = "_files";
        break;
      case ValueKind::windowIds:
        action = function + "_windows";
        break;
      case ValueKind::none:
        action = " ";
        break;
    }
    script += " \\\n    '" + name + "=[" + description +
              "]:" + zshDescription(std::string(option->placeholder)) + ":" + action + "'";
  }
  script += "\n}\n\n";
  script += function + " \"$@\"\n";
  return script;
}

}  // namespace orvex
