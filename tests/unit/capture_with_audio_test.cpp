#include "platform/capture_with_audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_queue.h"
#include "tests/fakes/fake_audio_capture.h"
#include "tests/fakes/fake_capture_service.h"

namespace orvex {
namespace {

using std::chrono::seconds;

// What reached an output or the delegate, with the thread and the stream.
struct Arrival {
  std::string what;  // "screen", "audio", "microphone", "stopped: <description>"
  double time = 0;
  std::thread::id thread;
  CaptureStream* stream = nullptr;
};

class Recorder final : public StreamOutput, public StreamDelegate {
 public:
  void didOutputSample(CaptureStream& stream, const Sample& sample,
                       StreamOutputType type) override {
    const char* names[] = {"screen", "audio", "microphone"};
    add({names[static_cast<int>(type)], sample.presentationTime.seconds(),
         std::this_thread::get_id(), &stream});
    if (hold) hold->get_future().wait();
  }
  void didStopWithError(CaptureStream& stream, const PlatformError& error) override {
    add({"stopped: " + error.description(), 0, std::this_thread::get_id(), &stream});
  }

  // Waits until count arrivals came (a few seconds at most).
  std::vector<Arrival> waitFor(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, seconds(5), [&] { return arrivals_.size() >= count; });
    return arrivals_;
  }
  std::vector<Arrival> arrivals() {
    std::lock_guard<std::mutex> guard(lock_);
    return arrivals_;
  }

  std::promise<void>* hold = nullptr;  // blocks every output call until set

 private:
  void add(Arrival arrival) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      arrivals_.push_back(std::move(arrival));
    }
    changed_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Arrival> arrivals_;
};

Sample audioSample(double t) {
  Sample s;
  s.presentationTime = MediaTime::fromSeconds(t);
  s.duration = MediaTime{480, 48000};
  auto buffer = std::make_shared<AudioBuffer>();
  buffer->samples.assign(960, 0.25f);
  s.audio = buffer;
  return s;
}

std::thread::id threadOf(SerialQueue& queue) {
  std::promise<std::thread::id> id;
  queue.async([&id] { id.set_value(std::this_thread::get_id()); });
  return id.get_future().get();
}

StreamConfiguration withAudio(bool system, bool mic) {
  StreamConfiguration c;
  c.width = 640;
  c.height = 480;
  c.capturesAudio = system;
  c.sampleRate = 48000;
  c.channelCount = 2;
  c.captureMicrophone = mic;
  return c;
}

class CaptureWithAudioTest : public ::testing::Test {
 protected:
  std::unique_ptr<CaptureStream> make(const StreamConfiguration& configuration) {
    return service_.makeStream(ContentFilter::desktopIndependentWindow(7), configuration,
                               recorder_);
  }
  void addAll(CaptureStream& stream) {
    stream.addStreamOutput(recorder_, StreamOutputType::screen, queue_);
    stream.addStreamOutput(recorder_, StreamOutputType::audio, queue_);
    stream.addStreamOutput(recorder_, StreamOutputType::microphone, queue_);
  }
  fakes::ScriptedCaptureStream& screen() { return *screens_.streams.back(); }

  fakes::FakeCaptureService screens_;
  fakes::FakeAudioCaptureService audio_;
  CaptureServiceWithAudio service_{screens_, audio_};
  SerialQueue queue_{"test.media"};
  Recorder recorder_;
};

TEST_F(CaptureWithAudioTest, TheScreenGetsTheConfigurationWithoutAudioAndEachAudioTypeACapture) {
  auto stream = make(withAudio(true, true));
  EXPECT_FALSE(screen().configuration.capturesAudio);
  EXPECT_FALSE(screen().configuration.captureMicrophone);
  EXPECT_EQ(screen().configuration.width, 640);
  EXPECT_EQ(screen().filter.windowID, 7u);
  addAll(*stream);
  EXPECT_EQ(screen().outputType, StreamOutputType::screen);
  EXPECT_EQ(screen().outputQueue, &queue_);
  ASSERT_EQ(audio_.opened.size(), 2u);
  EXPECT_EQ(audio_.opened[0].source, AudioSourceKind::systemAudio);
  EXPECT_EQ(audio_.opened[0].sampleRate, 48000);
  EXPECT_EQ(audio_.opened[0].channels, 2);
  EXPECT_EQ(audio_.opened[1].source, AudioSourceKind::microphone);
  EXPECT_EQ(audio_.opened[1].sampleRate, 48000);
  EXPECT_EQ(audio_.opened[1].channels, 1);
}

TEST_F(CaptureWithAudioTest, OnlyTheTypesTheConfigurationCapturesOpenACapture) {
  struct Case {
    bool system, mic;
    std::vector<std::string> opened;
  };
  const std::vector<Case> cases = {
      {false, false, {}}, {true, false, {"open:system"}}, {false, true, {"open:microphone"}}};
  for (const Case& c : cases) {
    audio_.log->calls.clear();
    auto stream = make(withAudio(c.system, c.mic));
    addAll(*stream);
    EXPECT_EQ(audio_.log->snapshot(), c.opened);
  }
}

TEST_F(CaptureWithAudioTest, AnUnreachableServerFailsTheAdditionWithItsDescription) {
  audio_.openFailure =
      PlatformError("PulseAudio", 6,
                    "cannot capture system audio: no audio server could be reached "
                    "(Connection refused)");
  auto stream = make(withAudio(true, false));
  stream->addStreamOutput(recorder_, StreamOutputType::screen, queue_);
  try {
    stream->addStreamOutput(recorder_, StreamOutputType::audio, queue_);
    ADD_FAILURE() << "added";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.description(),
              "cannot capture system audio: no audio server could be reached (Connection "
              "refused)");
    EXPECT_EQ(e.domain(), "PulseAudio");
  }
}

TEST_F(CaptureWithAudioTest, SamplesOfEveryTypeArriveOnTheOutputsQueueFromThisStream) {
  auto stream = make(withAudio(true, true));
  addAll(*stream);
  stream->startCapture();
  audio_.sinks[0].sample(audioSample(1.5));
  audio_.sinks[1].sample(audioSample(1.25));
  Sample frame;
  frame.presentationTime = MediaTime::fromSeconds(1.75);
  screen().deliver(frame);
  std::vector<Arrival> arrivals = recorder_.waitFor(3);
  ASSERT_EQ(arrivals.size(), 3u);
  const std::thread::id queueThread = threadOf(queue_);
  const std::vector<std::pair<std::string, double>> expected = {
      {"audio", 1.5}, {"microphone", 1.25}, {"screen", 1.75}};
  for (size_t i = 0; i < arrivals.size(); ++i) {
    EXPECT_EQ(arrivals[i].what, expected[i].first);
    EXPECT_DOUBLE_EQ(arrivals[i].time, expected[i].second);
    EXPECT_EQ(arrivals[i].thread, queueThread);
    EXPECT_EQ(arrivals[i].stream, stream.get());
  }
  stream->stopCapture();
}

TEST_F(CaptureWithAudioTest, StartStartsTheAudioFirstAndUndoesItWhenTheScreenFails) {
  auto log = audio_.log;
  screens_.script = [log](fakes::ScriptedCaptureStream&) { log->record("start:screen"); };
  auto stream = make(withAudio(true, true));
  addAll(*stream);
  stream->startCapture();
  stream->stopCapture();
  EXPECT_EQ(log->snapshot(),
            (std::vector<std::string>{"open:system", "open:microphone", "start:system",
                                      "start:microphone", "start:screen", "stop:system",
                                      "stop:microphone"}));
  EXPECT_EQ(screen().stopCalls, 1);

  log->calls.clear();
  screens_.startFailure = PlatformError("X11Capture", 3, "the window 7 does not exist");
  auto failing = make(withAudio(true, false));
  addAll(*failing);
  EXPECT_THROW(failing->startCapture(), PlatformError);
  EXPECT_EQ(log->snapshot(),
            (std::vector<std::string>{"open:system", "start:system", "stop:system"}));
}

TEST_F(CaptureWithAudioTest, AFailedAudioStartStopsTheCapturesAlreadyStarted) {
  audio_.startFailure = PlatformError("PulseAudio", 2, "cannot capture the microphone: gone");
  audio_.startFailureSource = AudioSourceKind::microphone;
  auto stream = make(withAudio(true, true));
  addAll(*stream);
  audio_.log->calls.clear();
  try {
    stream->startCapture();
    ADD_FAILURE() << "started";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.description(), "cannot capture the microphone: gone");
  }
  EXPECT_EQ(audio_.log->snapshot(),
            (std::vector<std::string>{"start:system", "start:microphone", "stop:system"}));
  EXPECT_EQ(screen().startCalls, 0);
}

TEST_F(CaptureWithAudioTest, NothingReachesTheOutputAfterStop) {
  auto stream = make(withAudio(true, false));
  addAll(*stream);
  stream->startCapture();
  // A sample queued behind a busy queue, then the stop: it must not arrive.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  queue_.async([released] { released.wait(); });
  audio_.sinks[0].sample(audioSample(2.0));
  stream->stopCapture();
  release.set_value();
  audio_.sinks[0].sample(audioSample(2.01));  // a capture thread that was late
  threadOf(queue_);                           // everything queued has run
  EXPECT_TRUE(recorder_.arrivals().empty());
}

TEST_F(CaptureWithAudioTest, StopWaitsForAnOutputCallInProgress) {
  auto stream = make(withAudio(true, false));
  addAll(*stream);
  stream->startCapture();
  std::promise<void> hold;
  recorder_.hold = &hold;
  audio_.sinks[0].sample(audioSample(3.0));
  ASSERT_EQ(recorder_.waitFor(1).size(), 1u);  // the call is now in progress
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    stream->stopCapture();
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(stopped.load());
  hold.set_value();
  stopper.join();
  EXPECT_TRUE(stopped.load());
}

TEST_F(CaptureWithAudioTest, AnAudioCaptureThatEndsTellsTheDelegateOnceFromThisStream) {
  auto stream = make(withAudio(true, true));
  addAll(*stream);
  stream->startCapture();
  const PlatformError lost("PulseAudio", 7,
                           "capture of system audio ended: the connection to the audio server "
                           "was lost (Connection terminated)");
  audio_.sinks[0].failed(lost);
  audio_.sinks[1].failed(lost);
  audio_.sinks[0].failed(lost);
  threadOf(queue_);
  std::vector<Arrival> arrivals = recorder_.arrivals();
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_EQ(arrivals[0].what, "stopped: " + lost.description());
  EXPECT_EQ(arrivals[0].stream, stream.get());
  EXPECT_EQ(arrivals[0].thread, threadOf(queue_));

  // The screen stream's end reaches the delegate as this stream's too.
  screen().stopWithError(PlatformError("X11Capture", 7, "the window was destroyed"));
  arrivals = recorder_.arrivals();
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_EQ(arrivals[1].what, "stopped: the window was destroyed");
  EXPECT_EQ(arrivals[1].stream, stream.get());
  stream->stopCapture();
}

TEST_F(CaptureWithAudioTest, OutputsCannotBeAddedOnceRunning) {
  auto stream = make(withAudio(true, true));
  stream->addStreamOutput(recorder_, StreamOutputType::screen, queue_);
  stream->addStreamOutput(recorder_, StreamOutputType::audio, queue_);
  stream->startCapture();
  EXPECT_THROW(stream->addStreamOutput(recorder_, StreamOutputType::microphone, queue_),
               PlatformError);
  EXPECT_EQ(audio_.opened.size(), 1u);
  stream->stopCapture();
}

}  // namespace
}  // namespace orvex
