#pragma once

#include <string>

namespace orvex {

// The number a program and the modules it loads must agree on: made from
// the project's version and a revision of the interfaces they exchange, so
// a module of another build of another version is refused instead of
// misread.
inline constexpr long kModuleAbi = ORVEX_MODULE_ABI;

// Why a module's entry point made nothing.
struct ModuleFailure {
  bool otherVersion = false;  // the module and the program disagree on the ABI
  std::string description;
};

// What a module's entry point does first: false, with the failure filled
// in, when the program calling it was built for another ABI.
inline bool moduleAbiMatches(long programAbi, ModuleFailure& failure) {
  if (programAbi == kModuleAbi) return true;
  failure.otherVersion = true;
  failure.description = "the module's ABI is " + std::to_string(kModuleAbi) + ", the program's " +
                        std::to_string(programAbi);
  return false;
}

// An entry point as the modules export it (C linkage, so dlsym finds it by
// this name).
#define ORVEX_MODULE_ENTRY extern "C" __attribute__((visibility("default")))

}  // namespace orvex
