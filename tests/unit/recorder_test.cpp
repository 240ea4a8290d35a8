#include "orvex-capture/recorder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_error.h"
#include "tests/fakes/fake_capture_stream.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_movie_writer.h"
#include "tests/fakes/status_capture.h"

namespace orvex::capture {
namespace {

using fakes::WriterCall;

PixelBufferRef picture(int tag = 0) {
  auto p = std::make_shared<PixelBuffer>();
  p->format = PixelFormat::nv12VideoRange;
  p->width = 64 + 2 * tag;
  p->height = 48;
  return p;
}

MediaTime at(double seconds) { return MediaTime::fromNanos(std::llround(seconds * 1e9)); }

Sample frame(double t, PixelBufferRef image = picture()) {
  Sample s;
  s.presentationTime = at(t);
  s.status = FrameStatus::complete;
  s.image = std::move(image);
  return s;
}

Sample idle(double t) {
  Sample s;
  s.presentationTime = at(t);
  s.status = FrameStatus::idle;
  return s;
}

Sample audio(double t) {
  Sample s;
  s.presentationTime = at(t);
  s.duration = at(0.01);
  auto buffer = std::make_shared<AudioBuffer>();
  buffer->samples.assign(960, 0.0f);
  s.audio = buffer;
  return s;
}

class RecorderTest : public ::testing::Test {
 protected:
  RecorderEnvironment environment() {
    RecorderEnvironment env;
    env.writers = &writers_;
    env.clock = &clock_;
    env.runOnMain = [this](std::function<void()> task) {
      std::lock_guard<std::mutex> guard(lock_);
      mainTasks_.push_back(std::move(task));
    };
    env.runDetached = [](std::function<void()> task) { task(); };
    env.exit = [this](int status) {
      std::lock_guard<std::mutex> guard(lock_);
      exits_.push_back(status);
    };
    env.finalFrameWait = std::chrono::milliseconds(0);
    return env;
  }

  std::unique_ptr<Recorder> make(RecorderParams params = {"/tmp/recorder-test-none.mp4", 1280, 720,
                                                          30, VideoCodec::h264}) {
    auto rec = std::make_unique<Recorder>(params, environment());
    rec->setStream(&stream_);
    rec->setOutPath(params.path);
    rec->setOnFirstFrame([this] { ++startedLines_; });
    return rec;
  }

  void deliver(Recorder& rec, const Sample& s, StreamOutputType type = StreamOutputType::screen) {
    rec.didOutputSample(stream_, s, type);
  }

  std::vector<double> videoAppends() {
    std::vector<double> times;
    for (const WriterCall& c : writers_.state->callsNamed("append")) times.push_back(c.seconds);
    return times;
  }
  std::vector<std::pair<std::string, double>> audioAppends() {
    std::vector<std::pair<std::string, double>> found;
    for (const WriterCall& c : writers_.state->callsNamed("appendAudio"))
      found.emplace_back(c.track, c.seconds);
    return found;
  }
  void runMainTasks() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> guard(lock_);
      tasks.swap(mainTasks_);
    }
    for (auto& task : tasks) task();
  }
  std::vector<int> exits() {
    std::lock_guard<std::mutex> guard(lock_);
    return exits_;
  }

  fakes::StatusCapture status_;
  fakes::FakeMovieWriterFactory writers_;
  fakes::FakeClock clock_{0};
  fakes::FakeCaptureStream stream_;
  std::mutex lock_;
  std::vector<std::function<void()>> mainTasks_;
  std::vector<int> exits_;
  int startedLines_ = 0;
};

TEST_F(RecorderTest, BitRateFollowsTheFormulaWithinItsLimits) {
  struct Case {
    int64_t width, height, fps, expected;
  };
  const std::vector<Case> cases = {
      {1920, 1080, 30, 8'000'000},  {1920, 1080, 60, 11'197'440},  {3840, 2160, 60, 44'789'760},
      {5120, 2880, 60, 79'626'240}, {7680, 4320, 120, 90'000'000}, {2, 2, 1, 8'000'000},
  };
  for (const Case& c : cases) {
    writers_.state->videoSettings.reset();
    auto rec = make({"/tmp/recorder-test-none.mp4", c.width, c.height, c.fps, VideoCodec::h264});
    ASSERT_TRUE(writers_.state->videoSettings);
    EXPECT_EQ(writers_.state->videoSettings->averageBitRate, c.expected)
        << c.width << "x" << c.height;
    EXPECT_EQ(averageBitRate(c.width, c.height, c.fps), c.expected);
  }
}

TEST_F(RecorderTest, VideoSettingsHoldFiveCompressionPropertiesForH264AndFourForHevc) {
  struct Case {
    VideoCodec codec;
    int64_t fps;
    bool profile;
  };
  for (const Case& c :
       std::vector<Case>{{VideoCodec::h264, 30, true}, {VideoCodec::hevc, 60, false}}) {
    auto rec = make({"/tmp/recorder-test-none.mp4", 1280, 720, c.fps, c.codec});
    const VideoSettings& s = *writers_.state->videoSettings;
    EXPECT_EQ(s.codec, c.codec);
    EXPECT_EQ(s.width, 1280);
    EXPECT_EQ(s.height, 720);
    EXPECT_EQ(s.expectedSourceFrameRate, c.fps);
    EXPECT_EQ(s.maxKeyFrameInterval, c.fps * 2);
    EXPECT_FALSE(s.allowFrameReordering);
    EXPECT_EQ(s.profileLevel.has_value(), c.profile);
    EXPECT_TRUE(s.bt709);
    EXPECT_TRUE(s.expectsMediaDataInRealTime);
  }
}

TEST_F(RecorderTest, ConstructionFailuresCarryTheWritersDescription) {
  writers_.state->makeFailure =
      PlatformError("FFmpeg", 13, "cannot create /x.mp4: Permission denied");
  try {
    make();
    ADD_FAILURE() << "constructed";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.description(), "cannot create /x.mp4: Permission denied");
  }
  writers_.state->makeFailure.reset();
  writers_.state->canAddVideo = false;
  try {
    make();
    ADD_FAILURE() << "constructed";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.description(), "cannot add video track");
    EXPECT_EQ(e.domain(), "orvex-capture");
    EXPECT_EQ(e.code(), 1);
  }
}

TEST_F(RecorderTest, RemovesOnlyARegularFileOrALinkAtTheOutputPath) {
  char pattern[] = "/tmp/recorder-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string file = dir + "/old.mp4", target = dir + "/target", link = dir + "/link.mp4",
                    sub = dir + "/sub", fifo = dir + "/fifo";
  std::ofstream(file) << "old";
  std::ofstream(target) << "keep";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  writers_.state->canAddVideo = false;  // removed even when construction then fails
  EXPECT_THROW(make({file, 64, 48, 30, VideoCodec::h264}), PlatformError);
  writers_.state->canAddVideo = true;
  make({link, 64, 48, 30, VideoCodec::h264});
  make({sub, 64, 48, 30, VideoCodec::h264});
  make({fifo, 64, 48, 30, VideoCodec::h264});

  struct stat st {};
  EXPECT_NE(::lstat(file.c_str(), &st), 0);
  EXPECT_NE(::lstat(link.c_str(), &st), 0);
  EXPECT_EQ(::lstat(target.c_str(), &st), 0);  // the link's target stays
  EXPECT_EQ(::lstat(sub.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(writers_.state->createdPaths.back(), fifo);

  ::unlink(target.c_str());
  ::unlink(fifo.c_str());
  ::rmdir(sub.c_str());
  ::rmdir(dir.c_str());
}

TEST_F(RecorderTest, AudioTracksFollowTheVideoTrackInTheOrderAdded) {
  auto rec = make();
  rec->addAudioTrack(false);
  rec->addAudioTrack(true);
  ASSERT_EQ(writers_.state->audioSettings.size(), 2u);
  EXPECT_EQ(writers_.state->audioSettings[0].channels, 2);
  EXPECT_EQ(writers_.state->audioSettings[0].bitRate, 192000);
  EXPECT_EQ(writers_.state->audioSettings[1].channels, 1);
  EXPECT_EQ(writers_.state->audioSettings[1].bitRate, 128000);
  for (const AudioSettings& s : writers_.state->audioSettings) {
    EXPECT_EQ(s.formatID, 0x61616320u);
    EXPECT_EQ(s.sampleRate, 48000);
  }
  EXPECT_EQ(
      writers_.state->callNames(),
      (std::vector<std::string>{"makeWriter", "addVideoInput", "addAudioInput", "addAudioInput"}));
}

TEST_F(RecorderTest, AMissingAudioTrackDropsItsSamples) {
  writers_.state->canAddAudio = false;
  auto rec = make();
  rec->addAudioTrack(false);
  deliver(*rec, frame(10));
  deliver(*rec, audio(10.5), StreamOutputType::audio);
  deliver(*rec, audio(10.5), StreamOutputType::microphone);
  EXPECT_TRUE(audioAppends().empty());
}

// The worked example: first frame at 100.0, a pause from 102 to 105, a frame
// at 105.5, the stop at 110.
TEST_F(RecorderTest, TimelineCutsPausesOutAndRepeatsTheLastFrameAtTheStop) {
  auto rec = make();
  rec->addAudioTrack(false);
  deliver(*rec, audio(99.9), StreamOutputType::audio);  // before the movie started
  EXPECT_EQ(rec->videoSeconds(100.5), std::nullopt);

  PixelBufferRef last = picture(3);
  deliver(*rec, frame(100.0, picture(1)));
  deliver(*rec, audio(99.9), StreamOutputType::audio);  // negative movie time
  deliver(*rec, audio(100.2), StreamOutputType::audio);
  deliver(*rec, frame(101.5, picture(2)));
  clock_.set(102.0);
  rec->pause();
  deliver(*rec, frame(103.0));
  deliver(*rec, audio(103.0), StreamOutputType::audio);
  EXPECT_EQ(rec->videoSeconds(103.0), std::nullopt);
  EXPECT_TRUE(rec->isPaused());
  clock_.set(105.0);
  rec->resume();
  deliver(*rec, audio(105.2), StreamOutputType::audio);
  deliver(*rec, frame(105.5, last));
  EXPECT_EQ(rec->videoSeconds(106.0), 3.0);
  EXPECT_EQ(rec->videoSeconds(99.0), 0.0);

  clock_.set(110.0);
  FinishedTracks finished = rec->finishTracks();
  EXPECT_TRUE(finished.started);
  EXPECT_DOUBLE_EQ(finished.seconds, 7.0);
  EXPECT_EQ(finished.frames, 3);

  std::vector<double> video = videoAppends();
  ASSERT_EQ(video.size(), 4u);
  EXPECT_DOUBLE_EQ(video[0], 0.0);
  EXPECT_DOUBLE_EQ(video[1], 1.5);
  EXPECT_DOUBLE_EQ(video[2], 2.5);
  EXPECT_DOUBLE_EQ(video[3], 7.0);
  EXPECT_EQ(writers_.state->callsNamed("append")[3].picture,
            last.get());  // the held picture, no copy
  auto sound = audioAppends();
  ASSERT_EQ(sound.size(), 2u);
  EXPECT_NEAR(sound[0].second, 0.2, 1e-9);
  EXPECT_NEAR(sound[1].second, 2.2, 1e-9);
  EXPECT_EQ(status_.events(), (std::vector<std::string>{"paused", "resumed"}));

  // The first frame queued "started" to the main queue once.
  EXPECT_EQ(startedLines_, 0);
  runMainTasks();
  EXPECT_EQ(startedLines_, 1);
}

TEST_F(RecorderTest, StillScreenGivesOneFrameAndTheRepeatAtTheStop) {
  auto rec = make({"/tmp/a.mp4", 64, 48, 30, VideoCodec::h264});
  fakes::FakeCaptureStream& stream = stream_;
  std::vector<std::string> order;
  rec->setOnStop(
      [&order, &stream] { order.push_back("onStop:" + std::to_string(stream.stopCalls.load())); });
  deliver(*rec, frame(50.0));
  for (int i = 1; i < 300; ++i) deliver(*rec, idle(50.0 + i / 30.0));
  clock_.set(60.0);
  rec->stopAndExit();

  EXPECT_EQ(order,
            (std::vector<std::string>{"onStop:0"}));  // the handler runs before the capture stops
  EXPECT_EQ(stream_.stopCalls.load(), 1);
  std::vector<double> video = videoAppends();
  ASSERT_EQ(video.size(), 2u);
  EXPECT_DOUBLE_EQ(video[1], 10.0);
  EXPECT_EQ(writers_.state->callNames(),
            (std::vector<std::string>{"makeWriter", "addVideoInput", "startWriting", "startSession",
                                      "append:video", "append:video", "markAsFinished:video",
                                      "endSession", "finishWriting"}));
  EXPECT_DOUBLE_EQ(writers_.state->callsNamed("endSession")[0].seconds, 10.0);
  EXPECT_EQ(
      status_.lines(),
      (std::vector<std::string>{
          "{\"event\":\"stopped\",\"file\":\"\\/tmp\\/a.mp4\",\"frames\":1,\"seconds\":10}\n"}));
  EXPECT_EQ(exits(), (std::vector<int>{0}));
}

TEST_F(RecorderTest, StopWhilePausedEndsTheMovieWhereThePauseBegan) {
  auto rec = make();
  deliver(*rec, frame(100.0));
  deliver(*rec, frame(101.0));
  clock_.set(102.0);
  rec->pause();
  clock_.set(110.0);
  rec->stopAndExit();
  std::vector<double> video = videoAppends();
  ASSERT_EQ(video.size(), 3u);
  EXPECT_DOUBLE_EQ(video[2], 2.0);
  std::vector<nlohmann::json> lines = status_.parsed();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["event"], "stopped");
  EXPECT_DOUBLE_EQ(lines[1]["seconds"].get<double>(), 2.0);
  EXPECT_EQ(lines[1]["frames"], 2);
}

TEST_F(RecorderTest, TwoPausesAddUpInThePauseOffset) {
  auto rec = make();
  deliver(*rec, frame(10.0));
  clock_.set(11.0);
  rec->pause();
  clock_.set(14.0);
  rec->resume();
  clock_.set(15.0);
  rec->pause();
  rec->pause();  // a second pause is ignored
  clock_.set(20.0);
  rec->resume();
  rec->resume();  // a resume while running is ignored
  deliver(*rec, frame(21.0));
  EXPECT_DOUBLE_EQ(videoAppends().back(), 3.0);  // 11 s elapsed less 8 s of pauses
  EXPECT_EQ(rec->videoSeconds(22.0), 4.0);
  EXPECT_EQ(status_.events(), (std::vector<std::string>{"paused", "resumed", "paused", "resumed"}));
}

TEST_F(RecorderTest, AMomentAlreadyPastIsPlacedByTheTimelineAsItStoodThen) {
  auto rec = make();
  EXPECT_EQ(rec->videoSecondsThen(5.0), std::nullopt);  // no movie yet
  deliver(*rec, frame(10.0));
  clock_.set(11.0);
  rec->pause();
  clock_.set(14.0);
  rec->resume();
  clock_.set(15.0);
  rec->pause();
  clock_.set(20.0);
  rec->resume();
  clock_.set(22.0);
  rec->pause();  // still paused
  struct Case {
    double host;
    std::optional<double> movie;
  };
  const std::vector<Case> cases = {
      {9.999, std::nullopt},                                       // before the first frame
      {10.0, 0.0},           {10.999, 0.999},                      // just before the first pause
      {11.0, std::nullopt},  {13.999, std::nullopt}, {14.0, 1.0},  // the first pause cut out
      {14.5, 1.5},           {17.0, std::nullopt},   {21.0, 3.0},  // both cut out
      {21.999, 3.999},       {22.0, std::nullopt},                 // the pause in progress
      {30.0, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> movie = rec->videoSecondsThen(c.host);
    ASSERT_EQ(movie.has_value(), c.movie.has_value()) << c.host;
    if (movie) {
      EXPECT_NEAR(*movie, *c.movie, 1e-9) << c.host;
    }
  }
  clock_.set(23.0);
  rec->resume();
  EXPECT_NEAR(rec->videoSecondsThen(23.5).value_or(-1), 4.5, 1e-9);
  EXPECT_NEAR(rec->videoSecondsThen(21.5).value_or(-1), 3.5, 1e-9);
  EXPECT_EQ(rec->videoSecondsThen(22.5), std::nullopt);
}

TEST_F(RecorderTest, PauseBeforeTheFirstFrameIsIgnored) {
  auto rec = make();
  rec->pause();
  rec->resume();
  EXPECT_FALSE(rec->isPaused());
  deliver(*rec, frame(5.0));
  EXPECT_EQ(videoAppends(), (std::vector<double>{0.0}));
  EXPECT_TRUE(status_.lines().empty());
}

TEST_F(RecorderTest, FramesMustBeStrictlyLaterAndAcceptedToCount) {
  auto rec = make();
  deliver(*rec, frame(10.0));
  deliver(*rec, frame(10.0));  // same time as the first: dropped
  deliver(*rec, frame(9.0));   // earlier: dropped
  Sample invalid = frame(10.5);
  invalid.valid = false;
  deliver(*rec, invalid);
  Sample noImage = frame(10.6, nullptr);
  deliver(*rec, noImage);
  writers_.state->ready = false;
  deliver(*rec, frame(10.7));  // input not ready: dropped
  writers_.state->ready = true;
  writers_.state->acceptAppends = false;
  deliver(*rec, frame(10.8));  // refused: frames, lastVideoTime and lastPixel unchanged
  writers_.state->acceptAppends = true;
  deliver(*rec, frame(10.8));
  EXPECT_EQ(videoAppends().size(), 2u);
  EXPECT_NEAR(videoAppends()[1], 0.8, 1e-9);

  clock_.set(10.8);  // the stop time is not later than the last frame: no repeat
  FinishedTracks finished = rec->finishTracks();
  EXPECT_EQ(finished.frames, 2);
  EXPECT_NEAR(finished.seconds, 0.8, 1e-9);
  EXPECT_EQ(videoAppends().size(), 2u);
  deliver(*rec, frame(11.0));  // after finishing: dropped for good
  EXPECT_EQ(videoAppends().size(), 2u);
}

// The encoder keeps one picture in six at 60 fps: after a second of
// refusals the user hears of it, and again ten seconds later, not more.
TEST_F(RecorderTest, AnEncoderThatFallsBehindIsReportedOnceASecondOfRefusalsHasPassed) {
  auto rec = make();
  std::vector<std::pair<int, std::string>> warnings;  // frame index, text
  for (int i = 0; i <= 12 * 60; ++i) {
    writers_.state->ready = i % 6 == 0;
    const size_t before = status_.lines().size();
    deliver(*rec, frame(10.0 + i / 60.0));
    for (size_t n = before; n < status_.lines().size(); ++n) {
      warnings.emplace_back(i, status_.parsed()[n].value("warning", ""));
    }
  }
  const std::string advice =
      " frames dropped; lower --fps, record a smaller area or use --codec h264";
  const std::vector<std::pair<int, std::string>> expected = {
      {61, "the encoder is falling behind: 51" + advice},  // 1 s after the first refusal
      {661, "the encoder is falling behind: 551" + advice},
  };
  EXPECT_EQ(warnings, expected);
  EXPECT_EQ(rec->finishTracks().frames, 121);
}

TEST_F(RecorderTest, OccasionalRefusalsAreNoFallingBehind) {
  auto rec = make();
  // One refused picture every 1.5 s, the rest taken: never a second of refusals.
  for (int i = 0; i <= 20 * 60; ++i) {
    writers_.state->ready = i % 90 != 45;
    deliver(*rec, frame(10.0 + i / 60.0));
  }
  EXPECT_TRUE(status_.lines().empty()) << status_.lines().front();
}

TEST_F(RecorderTest, AWriterThatCannotStartReportsTheSameErrorOnce) {
  writers_.state->startFailures = 3;
  auto rec = make();
  deliver(*rec, frame(1.0));
  deliver(*rec, frame(1.1));
  deliver(*rec, frame(1.2));
  EXPECT_EQ(rec->videoSeconds(1.2), std::nullopt);
  runMainTasks();
  EXPECT_EQ(startedLines_, 0);
  deliver(*rec, frame(1.3));  // starts now
  runMainTasks();
  EXPECT_EQ(startedLines_, 1);
  EXPECT_EQ(writers_.state->callsNamed("startWriting").size(), 4u);
  EXPECT_EQ(
      status_.lines(),
      (std::vector<std::string>{"{\"error\":\"the disk is not ready\",\"event\":\"error\"}\n"}));
  EXPECT_DOUBLE_EQ(videoAppends()[0], 0.0);
  EXPECT_NEAR(rec->videoSeconds(2.3).value_or(-1), 1.0, 1e-9);
}

TEST_F(RecorderTest, AStartFailureWithoutADescriptionSaysWriterFailed) {
  writers_.state->startFailures = 1;
  writers_.state->startError.reset();
  auto rec = make();
  deliver(*rec, frame(1.0));
  EXPECT_EQ(status_.lines(),
            (std::vector<std::string>{"{\"error\":\"writer failed\",\"event\":\"error\"}\n"}));
}

TEST_F(RecorderTest, StopBeforeAnyFrameEndsWithNoFrameWasCaptured) {
  auto rec = make();
  auto log = std::make_unique<EventLog>(std::nullopt);
  rec->setLog(log.get());
  deliver(*rec, idle(1.0));
  rec->stopAndExit();
  EXPECT_EQ(
      status_.lines(),
      (std::vector<std::string>{"{\"error\":\"no frame was captured\",\"event\":\"error\"}\n"}));
  EXPECT_EQ(exits(), (std::vector<int>{1}));
  EXPECT_TRUE(writers_.state->callsNamed("finishWriting").empty());
  EXPECT_TRUE(writers_.state->callsNamed("endSession").empty());
  EXPECT_EQ(writers_.state->callsNamed("cancelWriting").size(), 1u);  // no empty file is left
}

TEST_F(RecorderTest, AFrameArrivingAfterAnEarlyStopRequestStartsNoMovie) {
  std::function<void()> finalisation;
  RecorderEnvironment env = environment();
  env.runDetached = [&finalisation](std::function<void()> task) { finalisation = std::move(task); };
  Recorder rec({"/tmp/recorder-test-none.mp4", 64, 48, 30, VideoCodec::h264}, env);
  rec.stopAndExit();         // end of input at once
  deliver(rec, frame(1.0));  // the capture was still starting
  ASSERT_TRUE(finalisation);
  finalisation();
  EXPECT_TRUE(writers_.state->callsNamed("startWriting").empty());
  EXPECT_EQ(status_.events(), (std::vector<std::string>{"error"}));
  EXPECT_EQ(status_.parsed()[0]["error"], "no frame was captured");
  EXPECT_EQ(exits(), (std::vector<int>{1}));
}

TEST_F(RecorderTest, AWriterThatFailedEndsWithItsDescriptionNotStopped) {
  struct Case {
    std::optional<std::string> error;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{"No space left on device", "No space left on device"},
                                         {std::nullopt, "writing failed"}}) {
    exits_.clear();
    writers_.state->failAtFinish = true;
    writers_.state->finishError = c.error;
    auto rec = make();
    deliver(*rec, frame(1.0));
    clock_.set(2.0);
    rec->stopAndExit();
    nlohmann::json last = status_.parsed().back();
    EXPECT_EQ(last["event"], "error");
    EXPECT_EQ(last["error"], c.expected);
    EXPECT_EQ(exits(), (std::vector<int>{1}));
  }
  EXPECT_EQ(status_.events(), (std::vector<std::string>{"error", "error"}));
}

TEST_F(RecorderTest, ACaptureThatStopsWithAnErrorWarnsThenStopsNormally) {
  auto rec = make({"f.mp4", 64, 48, 30, VideoCodec::h264});
  auto log = std::make_unique<EventLog>(std::nullopt);
  rec->setLog(log.get());
  stream_.stopFailure = PlatformError("X11", 3, "already stopped");  // ignored
  deliver(*rec, frame(1.0));
  clock_.set(3.0);
  rec->didStopWithError(stream_, PlatformError("X11", 2, "the window was destroyed"));
  EXPECT_EQ(status_.events(), (std::vector<std::string>{"warning", "stopped"}));
  EXPECT_EQ(status_.parsed()[0]["warning"], "capture stopped: the window was destroyed");
  EXPECT_EQ(exits(), (std::vector<int>{0}));
}

TEST_F(RecorderTest, ConcurrentStopRequestsRunOneFinalisation) {
  std::mutex threadsLock;
  std::vector<std::thread> finalisers;
  RecorderEnvironment env = environment();
  env.runDetached = [&](std::function<void()> task) {
    std::lock_guard<std::mutex> guard(threadsLock);
    finalisers.emplace_back(std::move(task));
  };
  Recorder rec({"/tmp/recorder-test-none.mp4", 64, 48, 30, VideoCodec::h264}, env);
  rec.setOutPath("/tmp/x.mp4");
  deliver(rec, frame(1.0));
  clock_.set(2.0);

  std::vector<std::thread> requesters;
  for (int i = 0; i < 16; ++i) {
    requesters.emplace_back([&rec, this, i] {
      if (i % 4 == 0) {
        rec.didStopWithError(stream_, PlatformError("X11", 1, "connection lost"));
      } else {
        rec.stopAndExit();
      }
    });
  }
  for (std::thread& t : requesters) t.join();
  {
    std::lock_guard<std::mutex> guard(threadsLock);
    for (std::thread& t : finalisers) t.join();
    EXPECT_EQ(finalisers.size(), 1u);
  }
  rec.stopAndExit();  // a late request (a signal during finalisation) does nothing
  EXPECT_EQ(writers_.state->callsNamed("finishWriting").size(), 1u);
  EXPECT_EQ(exits(), (std::vector<int>{0}));
  std::vector<std::string> events = status_.events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "stopped"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "warning"), 4);
}

TEST_F(RecorderTest, FinalisationClosesTheLogBeforeTheFinalLine) {
  char pattern[] = "/tmp/recorder-log-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string path = std::string(pattern) + "/events.jsonl";
  EventLog log(path);
  auto rec = make();
  rec->setLog(&log);
  deliver(*rec, frame(1.0));
  rec->stopAndExit();
  EXPECT_FALSE(log.isOpen());
  ::unlink(path.c_str());
  ::rmdir(pattern);
}

// Audio of frames samples per channel whose values count up from first, so
// a test can tell which part of a buffer went in.
std::shared_ptr<const AudioBuffer> ramp(int64_t frames, int channels = 2, float first = 0) {
  auto buffer = std::make_shared<AudioBuffer>();
  buffer->sampleRate = 48000;
  buffer->channels = channels;
  for (int64_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) buffer->samples.push_back(first + static_cast<float>(i));
  }
  return buffer;
}

Sample audioAt(double t, int64_t frames, int channels = 2, float first = 0) {
  Sample s;
  s.presentationTime = at(t);
  s.duration = MediaTime{frames, 48000};
  s.audio = ramp(frames, channels, first);
  return s;
}

TEST(LaterAudioTest, KeepsOnlyWhatLiesAfterTheTracksEnd) {
  struct Case {
    std::string name;
    double trackEnd;  // negative: the track is empty
    double start;
    int64_t frames;
    std::optional<int64_t> keptFrames;  // absent: dropped
    double keptStart;
    float firstValue;
  };
  const double sample = 1.0 / 48000;
  const std::vector<Case> cases = {
      {"empty track", -1, 0.5, 480, 480, 0.5, 0},
      {"starts at the end", 0.5, 0.5, 480, 480, 0.5, 0},
      {"starts after the end (a gap)", 0.5, 0.6, 480, 480, 0.6, 0},
      {"starts a third of a sample early", 0.5, 0.5 - sample / 3, 480, 480, 0.5 - sample / 3, 0},
      {"overlaps 100 samples", 0.5, 0.5 - 100 * sample, 480, 380, 0.5, 100},
      {"overlaps all but the last sample", 0.5, 0.5 - 479 * sample, 480, 1, 0.5, 479},
      {"ends at the end", 0.5, 0.5 - 480 * sample, 480, std::nullopt, 0, 0},
      {"lies wholly before the end", 0.5, 0.3, 480, std::nullopt, 0, 0},
      {"holds no samples", -1, 0.5, 0, std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    const MediaTime end = c.trackEnd < 0 ? MediaTime::invalid() : at(c.trackEnd);
    std::optional<AudioPiece> piece = laterAudio(ramp(c.frames), at(c.start), end);
    ASSERT_EQ(piece.has_value(), c.keptFrames.has_value()) << c.name;
    if (!piece) continue;
    EXPECT_EQ(piece->buffer->frameCount(), *c.keptFrames) << c.name;
    EXPECT_EQ(piece->buffer->channels, 2) << c.name;
    EXPECT_EQ(piece->buffer->samples.front(), c.firstValue) << c.name;
    EXPECT_NEAR(piece->time.seconds(), c.keptStart, 1e-9) << c.name;
    EXPECT_NEAR(audioEnd(*piece).seconds(), c.keptStart + *c.keptFrames * sample, 1e-9) << c.name;
  }
  EXPECT_FALSE(laterAudio(nullptr, at(1), MediaTime::invalid()));
}

TEST_F(RecorderTest, EachAudioTrackRunsForwardWithoutOverlap) {
  auto rec = make();
  rec->addAudioTrack(false);
  rec->addAudioTrack(true);
  deliver(*rec, frame(100.0));
  struct Delivery {
    StreamOutputType type;
    double captured;
    int64_t frames;
  };
  const std::vector<Delivery> deliveries = {
      {StreamOutputType::audio, 100.000, 480},      {StreamOutputType::audio, 100.010, 480},
      {StreamOutputType::audio, 100.015, 480},       // jitter: the first 240 samples overlap
      {StreamOutputType::audio, 100.005, 480},       // wholly inside what the track holds
      {StreamOutputType::microphone, 100.005, 480},  // the other track has its own end
      {StreamOutputType::audio, 100.040, 480},       // after a gap: kept where it is
      {StreamOutputType::microphone, 100.010, 480},  // half overlaps the microphone track
  };
  for (const Delivery& d : deliveries) {
    deliver(*rec, audioAt(d.captured, d.frames, d.type == StreamOutputType::audio ? 2 : 1), d.type);
  }
  struct Expected {
    std::string track;
    double movieTime;
    int64_t frames;
    float firstValue;
  };
  const std::vector<Expected> expected = {
      {"audio0", 0.000, 480, 0}, {"audio0", 0.010, 480, 0}, {"audio0", 0.020, 240, 240},
      {"audio1", 0.005, 480, 0}, {"audio0", 0.040, 480, 0}, {"audio1", 0.015, 240, 240},
  };
  std::vector<WriterCall> appended = writers_.state->callsNamed("appendAudio");
  ASSERT_EQ(appended.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(appended[i].track, expected[i].track) << i;
    EXPECT_NEAR(appended[i].seconds, expected[i].movieTime, 1e-9) << i;
    EXPECT_EQ(appended[i].frames, expected[i].frames) << i;
    EXPECT_EQ(appended[i].firstSample, expected[i].firstValue) << i;
  }
}

// Around a pause the track continues where it stopped, without a gap and
// without sound from the pause: what was captured before the pause but
// arrives during it still goes in, up to the cut; what was captured during
// the pause does not, whenever it arrives; what is stamped after the resume
// but arrives before it (a sink's monitor stamps the time a sample will be
// heard) goes in at the resume. First frame at 100, pause from 102 to 105.
TEST_F(RecorderTest, AudioAroundAPauseMeetsAtTheCut) {
  struct Delivery {
    double captured;
    bool whilePaused;
  };
  struct Expected {
    double movieTime;
    int64_t frames;
    float firstValue;
  };
  struct Case {
    std::string name;
    std::vector<Delivery> deliveries;
    std::vector<Expected> expected;
  };
  const std::vector<Case> cases = {
      {"late stamps (a microphone)",
       {{101.985, false}, {101.995, true}, {102.5, true}, {104.995, false}, {105.005, false}},
       {{1.985, 480, 0}, {1.995, 240, 0}, {2.000, 240, 240}, {2.005, 480, 0}}},
      {"early stamps (a monitor)",
       {{101.985, false}, {101.995, false}, {102.5, true}, {104.998, true}, {105.008, false}},
       {{1.985, 480, 0}, {1.995, 480, 0}, {2.005, 144, 336}, {2.008, 480, 0}}},
  };
  for (const Case& c : cases) {
    writers_.state->calls.clear();
    clock_.set(0);
    auto rec = make();
    rec->addAudioTrack(false);
    deliver(*rec, frame(100.0));
    bool paused = false;
    for (const Delivery& d : c.deliveries) {
      if (d.whilePaused && !paused) {
        clock_.set(102.0);
        rec->pause();
        paused = true;
      } else if (!d.whilePaused && paused) {
        clock_.set(105.0);
        rec->resume();
        paused = false;
      }
      deliver(*rec, audioAt(d.captured, 480), StreamOutputType::audio);
    }
    std::vector<WriterCall> appended = writers_.state->callsNamed("appendAudio");
    ASSERT_EQ(appended.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_NEAR(appended[i].seconds, c.expected[i].movieTime, 1e-9) << c.name << " " << i;
      EXPECT_EQ(appended[i].frames, c.expected[i].frames) << c.name << " " << i;
      EXPECT_EQ(appended[i].firstSample, c.expected[i].firstValue) << c.name << " " << i;
    }
  }
}

TEST(EarlierAudioTest, KeepsOnlyWhatLiesBeforeTheEnd) {
  struct Case {
    double end;
    std::optional<int64_t> keptFrames;  // absent: nothing
  };
  const double sample = 1.0 / 48000;
  const std::vector<Case> cases = {
      {1.02, 480}, {1.01, 480}, {1.005, 240}, {1.0 + sample / 3, std::nullopt}, {0.9, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<AudioPiece> piece = earlierAudio(AudioPiece{ramp(480), at(1.0)}, at(c.end));
    ASSERT_EQ(piece.has_value(), c.keptFrames.has_value()) << c.end;
    if (!piece) continue;
    EXPECT_EQ(piece->buffer->frameCount(), *c.keptFrames) << c.end;
    EXPECT_EQ(piece->buffer->samples.front(), 0) << c.end;
    EXPECT_NEAR(piece->time.seconds(), 1.0, 1e-9) << c.end;
  }
}

TEST_F(RecorderTest, ARefusedAudioBufferLeavesTheTracksEndWhereItWas) {
  auto rec = make();
  rec->addAudioTrack(false);
  deliver(*rec, frame(10.0));
  deliver(*rec, audioAt(10.0, 480), StreamOutputType::audio);
  writers_.state->acceptAppends = false;
  deliver(*rec, audioAt(10.01, 480), StreamOutputType::audio);
  writers_.state->acceptAppends = true;
  writers_.state->ready = false;
  deliver(*rec, audioAt(10.01, 480), StreamOutputType::audio);  // not ready: dropped
  writers_.state->ready = true;
  deliver(*rec, audioAt(10.005, 480), StreamOutputType::audio);
  std::vector<WriterCall> appended = writers_.state->callsNamed("appendAudio");
  ASSERT_EQ(appended.size(), 2u);
  EXPECT_NEAR(appended[1].seconds, 0.01, 1e-9);  // after the first, not after the refused one
  EXPECT_EQ(appended[1].frames, 240);
}

}  // namespace
}  // namespace orvex::capture
