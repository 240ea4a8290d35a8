#include "sck-mjpeg/keyboard_input.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/unicode_text.h"
#include "sck-mjpeg/tool_error.h"

namespace orvex::sck {

namespace {

struct NamedKey {
  std::string_view name;
  uint16_t code;
};

// Key positions of the ANSI layout. "delete" is backspace; the forward
// delete key is only "forwarddelete".
constexpr std::array<NamedKey, 63> kKeyNames{{
    {"a", 0},        {"s", 1},          {"d", 2},
    {"f", 3},        {"h", 4},          {"g", 5},
    {"z", 6},        {"x", 7},          {"c", 8},
    {"v", 9},        {"b", 11},         {"q", 12},
    {"w", 13},       {"e", 14},         {"r", 15},
    {"y", 16},       {"t", 17},         {"o", 31},
    {"u", 32},       {"i", 34},         {"p", 35},
    {"l", 37},       {"j", 38},         {"k", 40},
    {"n", 45},       {"m", 46},         {"1", 18},
    {"2", 19},       {"3", 20},         {"4", 21},
    {"6", 22},       {"5", 23},         {"9", 25},
    {"7", 26},       {"8", 28},         {"0", 29},
    {"=", 24},       {"-", 27},         {"]", 30},
    {"[", 33},       {"'", 39},         {";", 41},
    {"\\", 42},      {",", 43},         {"/", 44},
    {".", 47},       {"enter", 36},     {"return", 36},
    {"tab", 48},     {"space", 49},     {"backspace", 51},
    {"delete", 51},  {"escape", 53},    {"esc", 53},
    {"left", 123},   {"right", 124},    {"down", 125},
    {"up", 126},     {"home", 115},     {"end", 119},
    {"pageup", 116}, {"pagedown", 121}, {"forwarddelete", 117},
}};

struct ModifierWord {
  std::string_view word;
  EventFlags flag;
};

constexpr std::array<ModifierWord, 8> kModifierWords{{
    {"command", kFlagCommand},
    {"cmd", kFlagCommand},
    {"meta", kFlagCommand},
    {"control", kFlagControl},
    {"ctrl", kFlagControl},
    {"option", kFlagAlternate},
    {"alt", kFlagAlternate},
    {"shift", kFlagShift},
}};

// Pauses of one key press and of one typed character, in microseconds.
constexpr uint32_t kKeyHoldMin = 18'000;
constexpr uint32_t kKeyHoldMax = 54'000;
constexpr uint32_t kCharacterHoldMin = 9'000;
constexpr uint32_t kCharacterHoldMax = 31'000;
constexpr uint32_t kCharacterGapMin = 8'000;
constexpr uint32_t kCharacterGapMax = 42'000;

EventFlags modifierFlag(const std::string& piece) {
  const std::string word = lowercased(piece);
  for (const ModifierWord& entry : kModifierWords) {
    if (word == entry.word) return entry.flag;
  }
  return 0;
}

[[noreturn]] void keyboardEventFailed() { throw ToolError(7, "Could not create keyboard event"); }

[[noreturn]] void unicodeEventFailed() {
  throw ToolError(8, "Could not create Unicode keyboard event");
}

}  // namespace

std::optional<uint16_t> keyCode(std::string_view name) {
  const std::string lower = lowercased(name);
  for (const NamedKey& entry : kKeyNames) {
    if (lower == entry.name) return entry.code;
  }
  return std::nullopt;
}

std::optional<KeyCombination> parseKeyCombination(std::string_view keys) {
  std::vector<std::string> pieces;
  size_t begin = 0;
  while (begin <= keys.size()) {
    size_t end = keys.find('+', begin);
    if (end == std::string_view::npos) end = keys.size();
    if (end > begin) pieces.push_back(trimmedWhitespace(keys.substr(begin, end - begin)));
    begin = end + 1;
  }
  if (pieces.empty()) return std::nullopt;

  const std::optional<uint16_t> code = keyCode(pieces.back());
  if (!code) return std::nullopt;
  KeyCombination combination{*code, 0};
  for (size_t i = 0; i + 1 < pieces.size(); ++i) combination.flags |= modifierFlag(pieces[i]);
  return combination;
}

void postKey(InputEventService& input, Pacing& pacing, uint16_t code, EventFlags flags) {
  if (!input.postKeyEvent(code, true, flags)) keyboardEventFailed();
  pacing.sleepMicros(pacing.uniformMicros(kKeyHoldMin, kKeyHoldMax));
  // A key-up that fails leaves the key down; the caller's failure path
  // releases everything before the error goes on.
  if (!input.postKeyEvent(code, false, flags)) keyboardEventFailed();
}

void pressKeys(InputEventService& input, Pacing& pacing, const std::string& keys) {
  const std::optional<KeyCombination> combination = parseKeyCombination(keys);
  if (!combination) throw ToolError(9, "Unsupported key combination: " + keys);
  postKey(input, pacing, combination->code, combination->flags);
}

void typeUnicode(InputEventService& input, Pacing& pacing, std::string_view text) {
  for (const std::u16string& character : graphemeClusters(text)) {
    if (!input.postUnicodeKeyEvent(character, true)) unicodeEventFailed();
    pacing.sleepMicros(pacing.uniformMicros(kCharacterHoldMin, kCharacterHoldMax));
    if (!input.postUnicodeKeyEvent(character, false)) unicodeEventFailed();
    pacing.sleepMicros(pacing.uniformMicros(kCharacterGapMin, kCharacterGapMax));
  }
}

}  // namespace orvex::sck
