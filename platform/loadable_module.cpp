#include "platform/loadable_module.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace orvex {

namespace {

constexpr const char* kDomain = "Module";

std::filesystem::path programDirectory() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program.parent_path();
}

}  // namespace

std::string modulePath(const ModuleSpec& spec) {
  const std::filesystem::path directory = programDirectory();
  const std::string file = std::string(spec.name) + ".so";
  std::error_code error;
  if (std::filesystem::exists(directory / file, error)) return (directory / file).string();
  return (directory / ORVEX_MODULE_DIRECTORY / file).lexically_normal().string();
}

void* moduleEntryPoint(const ModuleSpec& spec, const char* symbol) {
  const std::string path = modulePath(spec);
  std::error_code missing;
  if (!std::filesystem::exists(path, missing)) {
    throw PlatformError(kDomain, 1,
                        std::string(spec.what) + " is not installed: cannot load " + path +
                            " (install " + spec.package + ")");
  }
  // Loaded once and never unloaded: its objects live as long as the
  // process. A second dlopen of the same file gives the same handle.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    throw PlatformError(kDomain, 2,
                        std::string(spec.what) + " cannot be loaded: " +
                            (why != nullptr ? why : path) + " (reinstall " + spec.package + ")");
  }
  void* entry = dlsym(module, symbol);
  if (entry == nullptr) {
    throw PlatformError(kDomain, 3,
                        std::string(spec.what) + " cannot be loaded: " + path + " has no " +
                            symbol + " (reinstall " + spec.package + ")");
  }
  return entry;
}

PlatformError moduleFailure(const ModuleSpec& spec, const ModuleFailure& failure) {
  if (failure.otherVersion) {
    return PlatformError(kDomain, 4,
                         std::string(spec.what) + " is of another version: " + modulePath(spec) +
                             " (" + failure.description + "; install " + spec.package +
                             " of this program's version)");
  }
  return PlatformError(kDomain, 5, failure.description);
}

DesktopChoice chooseSessionDesktop(const std::optional<std::string>& requested) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return chooseDesktop(
      requested, wayland != nullptr ? std::optional<std::string>(wayland) : std::nullopt, [] {
        using Entry = int (*)(long abi, const char* name, ModuleFailure& failure);
        const auto entry = reinterpret_cast<Entry>(
            moduleEntryPoint(kBusProbeModule, "orvex_session_bus_has_owner"));
        ModuleFailure failure;
        const int owned = entry(kModuleAbi, "org.gnome.Mutter.ScreenCast", failure);
        if (owned < 0) throw moduleFailure(kBusProbeModule, failure);
        return owned == 1;
      });
}

std::unique_ptr<DesktopServices> loadDesktopServices(Desktop desktop,
                                                     const DesktopRequest& request) {
  const ModuleSpec& spec = desktop == Desktop::gnome ? kGnomeModule : kX11Module;
  const auto entry =
      reinterpret_cast<DesktopEntryPoint>(moduleEntryPoint(spec, kDesktopEntryPoint));
  ModuleFailure failure;
  std::unique_ptr<DesktopServices> services(entry(kModuleAbi, request, failure));
  if (!services) throw moduleFailure(spec, failure);
  return services;
}

}  // namespace orvex
