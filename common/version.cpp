#include "common/version.h"

namespace orvex {

const char* projectVersion() { return ORVEX_VERSION; }

}  // namespace orvex
