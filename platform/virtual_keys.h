#pragma once

#include <cstdint>

namespace orvex {

// The keysym of a virtual key code of the key table (ANSI key positions:
// the A position is 0, Return 36, the arrows 123 to 126); NoSymbol (0) for
// a code the table does not have. Keysyms are the same numbers in X11 and
// in libxkbcommon, so both desktops' input services share this table.
uint32_t keysymForVirtualKey(uint16_t code);

}  // namespace orvex
