#pragma once

#include <memory>
#include <string>

#include "platform/desktop_choice.h"
#include "platform/desktop_module.h"
#include "platform/module_abi.h"
#include "platform/platform_error.h"

namespace orvex {

// A module the programs load when they first need it: its file (name.so),
// what it is in the messages, and the package that installs it.
struct ModuleSpec {
  const char* name;
  const char* what;
  const char* package;
};

inline constexpr ModuleSpec kX11Module{"x11", "The X11 backend", "orvex"};
inline constexpr ModuleSpec kGnomeModule{"gnome", "The GNOME backend", "orvex-gnome"};
inline constexpr ModuleSpec kJpegModule{"jpeg", "The JPEG encoder", "orvex"};
inline constexpr ModuleSpec kScalingModule{"scaling", "The picture scaler", "orvex"};
inline constexpr ModuleSpec kMovieModule{"movie", "The movie writer", "orvex"};
inline constexpr ModuleSpec kAudioModule{"audio", "The audio backend", "orvex"};
inline constexpr ModuleSpec kBusProbeModule{"bus-probe", "The session bus probe", "orvex"};

// Where the module's file is looked for: beside the running program (a
// build tree), else in the package's library directory, found from the
// program's own place (/usr/bin -> /usr/lib/<multiarch>/orvex).
std::string modulePath(const ModuleSpec& spec);

// The module's entry point, the module loaded (RTLD_NOW | RTLD_LOCAL) on
// the first call. Throws PlatformError (domain "Module") with one line
// naming the module and its file or package when it is missing or cannot
// be loaded.
void* moduleEntryPoint(const ModuleSpec& spec, const char* symbol);

// The line for a module whose entry point made nothing.
PlatformError moduleFailure(const ModuleSpec& spec, const ModuleFailure& failure);

// An object from a module whose entry point is T* entry(long abi,
// ModuleFailure&). Throws PlatformError as moduleEntryPoint does.
template <typename T>
std::unique_ptr<T> makeFromModule(const ModuleSpec& spec, const char* symbol) {
  using Entry = T* (*)(long abi, ModuleFailure& failure);
  const auto entry = reinterpret_cast<Entry>(moduleEntryPoint(spec, symbol));
  ModuleFailure failure;
  std::unique_ptr<T> made(entry(kModuleAbi, failure));
  if (!made) throw moduleFailure(spec, failure);
  return made;
}

// The desktop for this run (see chooseDesktop): requested, or from
// WAYLAND_DISPLAY and, only when that is set, one question to the session
// bus through the probe module. Throws PlatformError when the probe is
// needed and cannot be loaded.
DesktopChoice chooseSessionDesktop(const std::optional<std::string>& requested);

// The chosen desktop's services, from its module. Throws PlatformError as
// moduleEntryPoint does, or with the module's own description of why it
// made nothing; the other desktop is never tried instead.
std::unique_ptr<DesktopServices> loadDesktopServices(Desktop desktop,
                                                     const DesktopRequest& request);

}  // namespace orvex
