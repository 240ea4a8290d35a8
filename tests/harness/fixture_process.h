#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/xvfb_server.h"

namespace orvex::test {

// A running orvex-fixture (see tests/fixture/fixture_options.h for its
// options), started on a server and waited for until every window it
// opens is mapped, drawn and framed. Stopped by the destructor.
class Fixture {
 public:
  // display overrides the server's display name (e.g. its TCP name).
  // Throws std::runtime_error when the fixture fails or is not ready in time.
  Fixture(const XvfbServer& server, const std::vector<std::string>& args,
          const std::string& display = "");
  ~Fixture() = default;
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  // Window ids in the order of the command line.
  const std::vector<unsigned long>& windows() const { return windows_; }
  unsigned long window(size_t index = 0) const { return windows_.at(index); }
  pid_t pid() const { return process_->pid(); }
  ChildProcess& process() { return *process_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::vector<unsigned long> windows_;
};

}  // namespace orvex::test
