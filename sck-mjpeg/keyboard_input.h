#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/input_events.h"
#include "sck-mjpeg/pacing.h"

namespace orvex::sck {

// The keyboard primitives of the control actions. Key codes are the virtual
// key codes of the ANSI layout's key positions. All run on the calling
// thread and block it for their pauses.

// The key code for a key name (lower-cased first, no trimming) from the
// fixed table of 63 names; absent for any other name.
std::optional<uint16_t> keyCode(std::string_view name);

// A combination such as "cmd+shift+a": one key and its modifier flags.
struct KeyCombination {
  uint16_t code = 0;
  EventFlags flags = 0;

  bool operator==(const KeyCombination&) const = default;
};

// Splits at "+" (empty pieces dropped), trims each piece; the last names
// the key, the others are modifier words ("command"/"cmd"/"meta",
// "control"/"ctrl", "option"/"alt", "shift"; any other word is ignored).
// Absent when there is no piece or the key is not in the table.
std::optional<KeyCombination> parseKeyCombination(std::string_view keys);

// Presses and releases one key with the flags, 18-54 ms apart. Throws
// ToolError code 7 "Could not create keyboard event".
void postKey(InputEventService& input, Pacing& pacing, uint16_t code, EventFlags flags = 0);

// Presses the combination once. Throws ToolError code 9 "Unsupported key
// combination: <keys>" or code 7 from postKey.
void pressKeys(InputEventService& input, Pacing& pacing, const std::string& keys);

// Types the text one user-perceived character (grapheme cluster) at a time,
// whatever the keyboard layout. Throws ToolError code 8 "Could not create
// Unicode keyboard event"; the characters before it stay typed.
void typeUnicode(InputEventService& input, Pacing& pacing, std::string_view text);

}  // namespace orvex::sck
