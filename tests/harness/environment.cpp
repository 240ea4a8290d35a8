#include "tests/harness/environment.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace orvex::test {

namespace {

std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::vector<std::string> childEnvironment(const std::string& display,
                                          const std::vector<std::string>& extra) {
  std::vector<std::string> overrides = extra;
  if (!display.empty()) overrides.push_back("DISPLAY=" + display);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = nameOf(entry);
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY") continue;
    bool replaced = false;
    for (const std::string& o : overrides) replaced = replaced || nameOf(o) == name;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orvex-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace orvex::test
