#pragma once

// Absolute paths of the programs under test, set by tests/harness/CMakeLists.txt.
namespace orvex::test {

inline constexpr const char* kSckMjpegProgram = ORVEX_SCK_MJPEG;
inline constexpr const char* kFixtureProgram = ORVEX_FIXTURE;
inline constexpr const char* kCaptureProgram = ORVEX_CAPTURE;

}  // namespace orvex::test
