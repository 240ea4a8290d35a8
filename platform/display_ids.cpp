#include "platform/display_ids.h"

namespace orvex {

uint32_t stableDisplayId(const std::string& name) {
  uint32_t hash = 2166136261u;
  for (const unsigned char c : name) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash == 0 ? 1 : hash;
}

}  // namespace orvex
