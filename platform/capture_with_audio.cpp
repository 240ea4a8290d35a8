#include "platform/capture_with_audio.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace orvex {

namespace {

// What queued audio deliveries and failure notices share with the stream.
// They hold it by reference count, so a task still on a queue after the
// stream is gone finds `stopped` and does nothing.
struct Delivery {
  std::mutex mutex;
  std::condition_variable idle;
  bool stopped = false;                      // guarded by mutex
  bool failureTold = false;                  // guarded by mutex
  bool busy = false;                         // guarded by mutex; an output or delegate call runs
  std::thread::id busyThread;                // guarded by mutex
  CaptureStream* stream = nullptr;           // set at construction
  StreamDelegate* delegate = nullptr;        // set at construction
  StreamOutput* audioOutput = nullptr;       // guarded by mutex
  StreamOutput* microphoneOutput = nullptr;  // guarded by mutex

  // Runs call unless stopped, marked busy so that stop can wait for it.
  template <class Call>
  void run(Call call) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (stopped) return;
      busy = true;
      busyThread = std::this_thread::get_id();
    }
    call();
    {
      std::lock_guard<std::mutex> guard(mutex);
      busy = false;
    }
    idle.notify_all();
  }

  void deliver(StreamOutputType type, const Sample& sample) {
    StreamOutput* output = nullptr;
    {
      std::lock_guard<std::mutex> guard(mutex);
      output = type == StreamOutputType::audio ? audioOutput : microphoneOutput;
    }
    if (output) run([&] { output->didOutputSample(*stream, sample, type); });
  }

  void fail(const PlatformError& error) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (failureTold) return;
      failureTold = true;
    }
    run([&] { delegate->didStopWithError(*stream, error); });
  }

  // No call starts after this; waits for one in progress on another thread.
  void stop() {
    std::unique_lock<std::mutex> guard(mutex);
    stopped = true;
    idle.wait(guard, [this] { return !busy || busyThread == std::this_thread::get_id(); });
  }
};

class StreamWithAudio final : public CaptureStream, private StreamDelegate, private StreamOutput {
 public:
  StreamWithAudio(AudioCaptureService& audio, const StreamConfiguration& configuration,
                  StreamDelegate& delegate)
      : audio_(audio), configuration_(configuration), delivery_(std::make_shared<Delivery>()) {
    delivery_->stream = this;
    delivery_->delegate = &delegate;
  }

  ~StreamWithAudio() override {
    try {
      stopCapture();
    } catch (...) {
      // Nothing can be reported from a destructor.
    }
  }

  StreamDelegate& screenDelegate() { return *this; }
  void attach(std::unique_ptr<CaptureStream> screen) { screen_ = std::move(screen); }

  void addStreamOutput(StreamOutput& output, StreamOutputType type, SerialQueue& queue) override {
    if (type == StreamOutputType::screen) {
      screenOutput_ = &output;
      screen_->addStreamOutput(*this, type, queue);
      return;
    }
    if (running_) {
      throw PlatformError("AudioCapture", 1, "outputs are added before the capture starts");
    }
    std::optional<AudioCaptureParams> params = paramsFor(type);
    std::unique_ptr<AudioCapture> capture;
    if (params) {
      std::shared_ptr<Delivery> delivery = delivery_;
      SerialQueue* target = &queue;
      AudioCaptureSink sink;
      sink.sample = [delivery, target, type](Sample sample) {
        target->async(
            [delivery, type, sample = std::move(sample)] { delivery->deliver(type, sample); });
      };
      sink.failed = [delivery, target](const PlatformError& error) {
        target->async([delivery, error] { delivery->fail(error); });
      };
      capture = audio_.openCapture(*params, std::move(sink));  // throws: nothing changed
    }
    {
      std::lock_guard<std::mutex> guard(delivery_->mutex);
      (type == StreamOutputType::audio ? delivery_->audioOutput : delivery_->microphoneOutput) =
          &output;
    }
    std::unique_ptr<AudioCapture>& slot =
        type == StreamOutputType::audio ? systemAudio_ : microphone_;
    if (slot) slot->stop();
    slot = std::move(capture);
  }

  void startCapture() override {
    if (running_) return;
    std::vector<AudioCapture*> started;
    try {
      for (AudioCapture* capture : audioCaptures()) {
        capture->start();
        started.push_back(capture);
      }
      screen_->startCapture();
    } catch (...) {
      for (AudioCapture* capture : started) capture->stop();
      throw;
    }
    running_ = true;
  }

  void stopCapture() override {
    running_ = false;
    std::exception_ptr screenFailure;
    try {
      if (screen_) screen_->stopCapture();
    } catch (...) {
      screenFailure = std::current_exception();
    }
    for (AudioCapture* capture : audioCaptures()) capture->stop();
    delivery_->stop();
    if (screenFailure) std::rethrow_exception(screenFailure);
  }

 private:
  std::optional<AudioCaptureParams> paramsFor(StreamOutputType type) const {
    if (type == StreamOutputType::audio && configuration_.capturesAudio) {
      return AudioCaptureParams{AudioSourceKind::systemAudio, configuration_.sampleRate,
                                configuration_.channelCount};
    }
    if (type == StreamOutputType::microphone && configuration_.captureMicrophone) {
      return AudioCaptureParams{AudioSourceKind::microphone, configuration_.sampleRate, 1};
    }
    return std::nullopt;
  }

  std::vector<AudioCapture*> audioCaptures() const {
    std::vector<AudioCapture*> captures;
    if (systemAudio_) captures.push_back(systemAudio_.get());
    if (microphone_) captures.push_back(microphone_.get());
    return captures;
  }

  // The screen stream's samples and its end, passed on as this stream's.
  void didOutputSample(CaptureStream&, const Sample& sample, StreamOutputType type) override {
    screenOutput_->didOutputSample(*this, sample, type);
  }
  void didStopWithError(CaptureStream&, const PlatformError& error) override {
    delivery_->delegate->didStopWithError(*this, error);
  }

  AudioCaptureService& audio_;
  const StreamConfiguration configuration_;
  const std::shared_ptr<Delivery> delivery_;
  StreamOutput* screenOutput_ = nullptr;       // set before the start
  bool running_ = false;                       // the caller's thread (start, stop)
  std::unique_ptr<AudioCapture> systemAudio_;  // set before the start
  std::unique_ptr<AudioCapture> microphone_;   // set before the start
  // Last: stopped and destroyed first, while everything it calls back into
  // still exists.
  std::unique_ptr<CaptureStream> screen_;
};

}  // namespace

std::unique_ptr<CaptureStream> CaptureServiceWithAudio::makeStream(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    StreamDelegate& delegate) {
  StreamConfiguration screenOnly = configuration;
  screenOnly.capturesAudio = false;
  screenOnly.captureMicrophone = false;
  auto stream = std::make_unique<StreamWithAudio>(audio_, configuration, delegate);
  stream->attach(screen_.makeStream(filter, screenOnly, stream->screenDelegate()));
  return stream;
}

}  // namespace orvex
