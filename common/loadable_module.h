#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "common/module_abi.h"

namespace orvex {

// A module the programs load when they first need it: its file (name.so),
// what it is in the messages, and the package that installs it.
struct ModuleSpec {
  const char* name;
  const char* what;
  const char* package;
};

// A module that is missing, cannot be loaded or made nothing; what() is the
// one line to print.
class ModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the module's file is looked for: beside the running program (a
// build tree), else in the package's library directory, found from the
// program's own place (/usr/bin -> /usr/lib/<multiarch>/orvex).
std::string modulePath(const ModuleSpec& spec);

// The module's entry point, the module loaded (RTLD_NOW | RTLD_LOCAL) on
// the first call and kept for the life of the process. Throws ModuleError,
// one line naming the module and its file or package, when it is missing
// or cannot be loaded.
void* moduleEntryPoint(const ModuleSpec& spec, const char* symbol);

// The error for a module whose entry point made nothing: another version's
// module, or the module's own description of why.
ModuleError moduleFailure(const ModuleSpec& spec, const ModuleFailure& failure);

// The entry point symbol of spec's module, called: T* entry(long abi,
// ModuleFailure&). Throws ModuleError.
template <typename T>
T* fromModule(const ModuleSpec& spec, const char* symbol) {
  using Entry = T* (*)(long abi, ModuleFailure& failure);
  const auto entry = reinterpret_cast<Entry>(moduleEntryPoint(spec, symbol));
  ModuleFailure failure;
  T* made = entry(kModuleAbi, failure);
  if (made == nullptr) throw moduleFailure(spec, failure);
  return made;
}

}  // namespace orvex
