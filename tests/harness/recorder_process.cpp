#include "tests/harness/recorder_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "tests/harness/programs.h"

namespace orvex::test {

using nlohmann::json;

RecorderProcess::RecorderProcess(const XvfbServer& server, const std::vector<std::string>& args,
                                 const std::vector<std::string>& extraEnv)
    : RecorderProcess(server.environment(extraEnv), args) {}

RecorderProcess::RecorderProcess(const std::vector<std::string>& env,
                                 const std::vector<std::string>& args) {
  ChildOptions options;
  options.argv = {kCaptureProgram};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = env;
  options.pipeStdin = true;
  options.pipeStdout = true;
  options.pipeStderr = true;
  process_ = std::make_unique<ChildProcess>(options);
}

std::optional<json> RecorderProcess::next(Millis timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    std::optional<std::string> text = process_->out().readLine(std::max(left, Millis(0)));
    if (!text) return std::nullopt;
    json line = json::parse(*text);
    // A busy machine can make the encoder fall behind in any recording;
    // that line is kept apart so that the lines a test expects stay in order.
    if (line.value("event", "") == "warning" &&
        line.value("warning", "").rfind("the encoder is falling behind: ", 0) == 0) {
      fallingBehind.push_back(std::move(line));
      continue;
    }
    lines.push_back(std::move(line));
    return lines.back();
  }
}

std::optional<json> RecorderProcess::until(const std::string& event, Millis timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    std::optional<json> line = next(left);
    if (!line) return std::nullopt;
    if ((*line)["event"] == event) return line;
  }
  return std::nullopt;
}

void RecorderProcess::say(const std::string& word) { process_->writeStdin(word + "\n"); }

ExitStatus RecorderProcess::finish() {
  std::optional<ExitStatus> status = process_->waitFor(kRecorderStopTimeout);
  // Past the time it is killed; what it wrote still tells why it hung.
  ExitStatus ended = status ? *status : process_->stop();
  rest = process_->out().readAll(Millis(2000));
  err = process_->err().readAll(Millis(2000));
  return ended;
}

std::optional<json> RecorderProcess::stop() {
  say("stop");
  std::optional<json> stopped = until("stopped", kRecorderStopTimeout);
  const ExitStatus status = finish();
  EXPECT_TRUE(stopped) << "no \"stopped\" line; standard error: " << err;
  EXPECT_TRUE(status.success()) << status.describe();
  EXPECT_EQ(err, "");
  return stopped;
}

json stopRecording(RecorderProcess& rec) {
  const std::optional<json> stopped = rec.stop();
  EXPECT_EQ(rec.rest, "");
  return stopped.value_or(json::object());
}

}  // namespace orvex::test
