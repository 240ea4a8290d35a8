#pragma once

#include <string>
#include <vector>

namespace orvex::test {

// The test process's environment for a child, with DISPLAY set to display
// (left out when display is empty) and WAYLAND_DISPLAY removed, so a child
// only ever reaches the server its test started. extra holds "NAME=value"
// entries that replace or add variables. The test process's own
// environment is never changed.
std::vector<std::string> childEnvironment(const std::string& display,
                                          const std::vector<std::string>& extra = {});

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace orvex::test
