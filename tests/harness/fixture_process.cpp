#include "tests/harness/fixture_process.h"

#include <cctype>
#include <chrono>
#include <stdexcept>

#include "tests/harness/programs.h"

namespace orvex::test {

namespace {

constexpr auto kReadyTimeout = std::chrono::seconds(30);

}  // namespace

Fixture::Fixture(const XvfbServer& server, const std::vector<std::string>& args,
                 const std::string& display) {
  ChildOptions child;
  child.argv = {kFixtureProgram};
  child.argv.insert(child.argv.end(), args.begin(), args.end());
  child.env = childEnvironment(display.empty() ? server.displayName() : display);
  child.pipeStdout = true;
  process_ = std::make_unique<ChildProcess>(child);

  // "ready <id>" per window (and "ready churn"), then "all ready".
  auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
  while (true) {
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    auto line = process_->out().readLine(left.count() > 0 ? left : Millis(0));
    if (!line) {
      auto status = process_->stop();
      throw std::runtime_error("orvex-fixture was not ready (" + status.describe() + ")");
    }
    if (*line == "all ready") break;
    const std::string prefix = "ready ";
    if (line->rfind(prefix, 0) == 0 && line->size() > prefix.size() &&
        std::isdigit(static_cast<unsigned char>((*line)[prefix.size()]))) {
      windows_.push_back(std::stoul(line->substr(prefix.size())));
    }
  }
}

}  // namespace orvex::test
