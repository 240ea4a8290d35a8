#pragma once

// Absolute paths of the programs under test, set by tests/harness/CMakeLists.txt.
namespace orvex::test {

inline constexpr const char* kSckMjpegProgram = ORVEX_SCK_MJPEG;
inline constexpr const char* kFixtureProgram = ORVEX_FIXTURE;
// The recorder: add ORVEX_CAPTURE in tests/harness/CMakeLists.txt once the
// orvex-capture target exists, then kCaptureProgram = ORVEX_CAPTURE here.

}  // namespace orvex::test
