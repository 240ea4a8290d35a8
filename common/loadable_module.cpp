#include "common/loadable_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace orvex {

namespace {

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
    throw ModuleError(std::string(spec.what) + " is not installed: cannot load " + path +
                      " (install " + spec.package + ")");
  }
  // Never unloaded: its objects live as long as the process. A second
  // dlopen of the same file gives the same handle.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    throw ModuleError(std::string(spec.what) + " cannot be loaded: " +
                      (why != nullptr ? why : path) + " (reinstall " + spec.package + ")");
  }
  void* entry = dlsym(module, symbol);
  if (entry == nullptr) {
    throw ModuleError(std::string(spec.what) + " cannot be loaded: " + path + " has no " + symbol +
                      " (reinstall " + spec.package + ")");
  }
  return entry;
}

ModuleError moduleFailure(const ModuleSpec& spec, const ModuleFailure& failure) {
  if (failure.otherVersion) {
    return ModuleError(std::string(spec.what) + " is of another version: " + modulePath(spec) +
                       " (" + failure.description + "; install " + spec.package +
                       " of this program's version)");
  }
  return ModuleError(failure.description);
}

}  // namespace orvex
