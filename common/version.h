#pragma once

namespace orvex {

// The project's version, as the build sets it.
const char* projectVersion();

}  // namespace orvex
