#pragma once

#include <cstdint>
#include <string>

namespace orvex {

// A display id that stays the same in every run for a monitor of that name
// (FNV-1a of the name, e.g. a connector "Meta-0" or an output "Virtual-1"),
// never 0.
uint32_t stableDisplayId(const std::string& name);

}  // namespace orvex
