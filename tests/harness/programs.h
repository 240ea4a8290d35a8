#pragma once

// Absolute paths of the programs under test, set by tests/harness/CMakeLists.txt.
namespace orvex::test {

inline constexpr const char* kSckMjpegProgram = ORVEX_SCK_MJPEG;
inline constexpr const char* kFixtureProgram = ORVEX_FIXTURE;
inline constexpr const char* kCaptureProgram = ORVEX_CAPTURE;
inline constexpr const char* kExactPainterProgram = ORVEX_EXACT_PAINTER;
inline constexpr const char* kGtkFixtureProgram = ORVEX_GTK_FIXTURE;
inline constexpr const char* kVteFixtureProgram = ORVEX_VTE_FIXTURE;
inline constexpr const char* kGnomeExtensionInstaller = ORVEX_GNOME_EXTENSION_INSTALLER;
inline constexpr const char* kSoundServicesScript = ORVEX_SOUND_SERVICES;
inline constexpr const char* kKdeGrantInstaller = ORVEX_KDE_GRANT_INSTALLER;
inline constexpr const char* kBuildTree = ORVEX_BUILD_TREE;

}  // namespace orvex::test
