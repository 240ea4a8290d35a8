#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/module_abi.h"

namespace orvex {

// The functions of unicode_text.h that need ICU, as the text module
// exports them (see unicode_text.h for what each does).
struct IcuTextFunctions {
  std::string (*lowercased)(std::string_view utf8);
  bool (*textEquals)(std::string_view a, std::string_view b);
  bool (*textContains)(std::string_view haystack, std::string_view needle);
  bool (*matchesMirroringPattern)(std::string_view lowercasedQuery);
  std::string (*trimmedWhitespace)(std::string_view utf8);
  std::vector<std::u16string> (*graphemeClusters)(std::string_view utf8);
};

// The text module's entry point, orvex_icu_text(long abi, ModuleFailure&):
// its functions, or null with the failure.

}  // namespace orvex
