#pragma once

// A capture stream that captures nothing: it records the calls it gets; the
// test delivers samples to the outputs itself.

#include <atomic>
#include <optional>
#include <vector>

#include "platform/capture_stream.h"
#include "platform/platform_error.h"

namespace orvex::fakes {

class FakeCaptureStream final : public CaptureStream {
 public:
  std::vector<StreamOutputType> outputTypes;
  std::atomic<int> startCalls{0};
  std::atomic<int> stopCalls{0};
  std::optional<PlatformError> stopFailure;  // stopCapture throws it

  void addStreamOutput(StreamOutput&, StreamOutputType type, SerialQueue&) override {
    outputTypes.push_back(type);
  }
  void startCapture() override { ++startCalls; }
  void stopCapture() override {
    ++stopCalls;
    if (stopFailure) throw *stopFailure;
  }
};

}  // namespace orvex::fakes
