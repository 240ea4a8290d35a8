#pragma once

#include <cstdint>
#include <string_view>

namespace orvex {

// The keysym of a virtual key code of the key table (ANSI key positions:
// the A position is 0, Return 36, the arrows 123 to 126); NoSymbol (0) for
// a code the table does not have. Keysyms are the same numbers in X11 and
// in libxkbcommon, so both desktops' input services share this table.
uint32_t keysymForVirtualKey(uint16_t code);

// The virtual key code of the key at an XKB key position name ("AC01" is
// the A key), or kNoVirtualKey.
uint16_t virtualKeyForKeyName(std::string_view name);

// Whether a keysym belongs to a key that only modifies or locks others.
bool isModifierKeysym(uint32_t keysym);

}  // namespace orvex
