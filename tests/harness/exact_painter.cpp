#include "tests/harness/exact_painter.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "tests/harness/environment.h"
#include "tests/harness/programs.h"

namespace orvex::test {

namespace {

constexpr auto kReadyTimeout = std::chrono::seconds(30);

// The painter's channel levels: 24 + 26 d for the digit d.
constexpr int kLevelBase = 24;
constexpr int kLevelStep = 26;
// Coding moves a flat colour by a few levels; a level further off than
// this is no painter colour.
constexpr int kLevelTolerance = 11;

Millis leftUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? left : Millis(0);
}

}  // namespace

ExactPainter::ExactPainter(const XvfbServer& server, const std::vector<std::string>& args) {
  ChildOptions child;
  child.argv = {kExactPainterProgram};
  child.argv.insert(child.argv.end(), args.begin(), args.end());
  child.env = childEnvironment(server.displayName());
  child.pipeStdout = true;
  process_ = std::make_unique<ChildProcess>(child);
  const std::optional<std::string> line = process_->out().readLine(kReadyTimeout);
  if (!line || line->rfind("window ", 0) != 0) {
    const ExitStatus status = process_->stop();
    throw std::runtime_error("orvex-exact-painter did not map its window (" + status.describe() +
                             ")");
  }
  window_ = std::stoul(line->substr(7));
}

std::vector<uint64_t> ExactPainter::fills(Millis timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<uint64_t> times;
  while (std::optional<std::string> line = process_->out().readLine(leftUntil(deadline))) {
    if (*line == "done") return times;
    std::istringstream words(*line);
    std::string word, colour;
    size_t number = 0;
    uint64_t at = 0;
    if (words >> word >> number >> colour >> at && word == "fill" && number == times.size()) {
      times.push_back(at);
    }
  }
  throw std::runtime_error("orvex-exact-painter did not finish: " + std::to_string(times.size()) +
                           " fills");
}

std::optional<int> painterNumber(Rgb colour) {
  int number = 0;
  int weight = 1;
  for (const int level : {colour.r, colour.g, colour.b}) {
    const int digit = (level - kLevelBase + kLevelStep / 2) / kLevelStep;
    if (level < kLevelBase - kLevelTolerance || digit > 8 ||
        std::abs(level - kLevelBase - digit * kLevelStep) > kLevelTolerance) {
      return std::nullopt;
    }
    number += digit * weight;
    weight *= 9;
  }
  return number;
}

}  // namespace orvex::test
