#pragma once

// A capture service whose streams capture nothing: they record what they
// were made with, fail where the test says, and at start run the test's
// script, which delivers samples through the stream like the real service
// does (on the output's queue, one at a time) and may stop it with an error.

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/capture_stream.h"
#include "platform/platform_error.h"
#include "platform/serial_queue.h"

namespace orvex::fakes {

class ScriptedCaptureStream final : public CaptureStream {
 public:
  using Script = std::function<void(ScriptedCaptureStream&)>;

  ScriptedCaptureStream(ContentFilter madeFilter, StreamConfiguration madeConfiguration,
                        StreamDelegate& madeDelegate)
      : filter(std::move(madeFilter)),
        configuration(std::move(madeConfiguration)),
        delegate(madeDelegate) {}

  void addStreamOutput(StreamOutput& added, StreamOutputType type, SerialQueue& queue) override {
    if (addFailure) throw *addFailure;
    output = &added;
    outputType = type;
    outputQueue = &queue;
  }
  void startCapture() override {
    ++startCalls;
    if (startFailure) throw *startFailure;
    if (script) script(*this);
  }
  void stopCapture() override { ++stopCalls; }

  // On the output's queue, after everything queued before.
  void deliver(Sample sample) {
    outputQueue->async([this, sample] { output->didOutputSample(*this, sample, outputType); });
  }
  void runOnOutputQueue(std::function<void()> task) { outputQueue->async(std::move(task)); }
  void stopWithError(const PlatformError& error) { delegate.didStopWithError(*this, error); }

  const ContentFilter filter;
  const StreamConfiguration configuration;
  StreamDelegate& delegate;
  std::optional<PlatformError> addFailure;
  std::optional<PlatformError> startFailure;
  Script script;
  StreamOutput* output = nullptr;
  StreamOutputType outputType = StreamOutputType::screen;
  SerialQueue* outputQueue = nullptr;
  int startCalls = 0;
  int stopCalls = 0;
};

class FakeCaptureService final : public CaptureService {
 public:
  std::optional<PlatformError> makeFailure;
  std::optional<PlatformError> addFailure;      // handed to every stream made
  std::optional<PlatformError> startFailure;    // likewise
  ScriptedCaptureStream::Script script;         // likewise
  std::vector<ScriptedCaptureStream*> streams;  // owned by whoever asked for them

  std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                            const StreamConfiguration& configuration,
                                            StreamDelegate& delegate) override {
    if (makeFailure) throw *makeFailure;
    auto stream = std::make_unique<ScriptedCaptureStream>(filter, configuration, delegate);
    stream->addFailure = addFailure;
    stream->startFailure = startFailure;
    stream->script = script;
    streams.push_back(stream.get());
    return stream;
  }
};

}  // namespace orvex::fakes
