#include "orvex-capture/capture_entry.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "orvex-capture/capture_option_table.h"
#include "orvex-capture/control_channel.h"
#include "orvex-capture/event_log.h"
#include "orvex-capture/input_watcher.h"
#include "orvex-capture/recorder.h"
#include "orvex-capture/status_lines.h"
#include "platform/platform_error.h"
#include "platform/serial_queue.h"

namespace orvex::capture {

namespace {

constexpr const char* kPermissionText =
    "screen recording permission is needed (System Settings \u2192 Privacy & Security \u2192 "
    "Screen "
    "Recording): ";
constexpr const char* kExclusionUnavailableText =
    "excluding applications is not available on this desktop";
constexpr auto kFirstFrameCheck = std::chrono::seconds(8);

// Serialises the start and the stop of the capture: the stop sequence may
// run while the entry is still starting the capture (a "stop" or a signal
// arriving early). A stop waits for a start in progress; a start after the
// stop does nothing, so no frame can slip in after the tracks were finished.
class StartStopGuard final : public CaptureStream {
 public:
  explicit StartStopGuard(std::unique_ptr<CaptureStream> inner) : inner_(std::move(inner)) {}
  void addStreamOutput(StreamOutput& output, StreamOutputType type, SerialQueue& queue) override {
    inner_->addStreamOutput(output, type, queue);
  }
  void startCapture() override {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopped_) return;
    inner_->startCapture();
    started_ = true;
  }
  void stopCapture() override {
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = true;
    if (started_) inner_->stopCapture();
  }

 private:
  std::unique_ptr<CaptureStream> inner_;
  std::mutex lock_;
  bool started_ = false;  // guarded by lock_
  bool stopped_ = false;  // guarded by lock_
};

JsonObject withRect(JsonObject object, Rect rect) {
  for (JsonMember& member : rectDict(rect)) object.push_back(std::move(member));
  return object;
}

}  // namespace

JsonObject listLine(const ShareableContent& snapshot, DisplayServices& displays) {
  const uint32_t mainID = displays.mainDisplayID();
  JsonArray displayEntries;
  for (const CaptureDisplay& d : snapshot.displays) {
    displayEntries.emplace_back(withRect({{"id", d.displayID},
                                          {"scale", pixelScale(displays, d.displayID)},
                                          {"main", d.displayID == mainID}},
                                         d.frame));
  }
  JsonArray windowEntries;
  for (const CaptureWindow& w : snapshot.windows) {
    if (w.windowLayer != 0 || w.frame.width < 80 || w.frame.height < 60 || !w.owningApplication)
      continue;
    const RunningApplication& app = *w.owningApplication;
    windowEntries.emplace_back(withRect({{"id", w.windowID},
                                         {"app", app.applicationName},
                                         {"bundle", app.bundleIdentifier},
                                         {"pid", app.processID},
                                         {"title", w.title.value_or("")},
                                         {"onScreen", w.isOnScreen}},
                                        w.frame));
  }
  return {{"event", "list"},
          {"displays", std::move(displayEntries)},
          {"windows", std::move(windowEntries)}};
}

StreamConfiguration streamConfiguration(const Target& target, const RecordingPlan& plan) {
  StreamConfiguration c;
  c.width = plan.width;
  c.height = plan.height;
  c.sourceRect = target.sourceRect;
  c.minimumFrameInterval = MediaTime{1, static_cast<int32_t>(plan.fps)};
  c.queueDepth = 6;
  c.showsCursor = false;  // the pointer goes to the event log, not into the frames
  c.pixelFormat = PixelFormat::nv12VideoRange;
  c.colorMatrix = ColorMatrix::itu709;
  c.scalesToFit = true;
  c.ignoreShadowsSingleWindow = true;
  if (plan.systemAudio) {
    c.capturesAudio = true;
    c.sampleRate = 48000;
    c.channelCount = 2;
    c.excludesCurrentProcessAudio = true;
  }
  if (plan.mic) c.captureMicrophone = true;
  return c;
}

JsonObject startedLine(const Target& target, const RecordingPlan& plan) {
  JsonObject line = {{"event", "started"},
                     {"file", plan.outPath},
                     {"width", plan.width},
                     {"height", plan.height},
                     {"scale", plan.scale},
                     {"fps", plan.fps},
                     {"codec", codecName(plan.codec)},
                     {"rect", rectDict(target.captureRect)},
                     {"audio", plan.systemAudio},
                     {"mic", plan.mic}};
  if (target.window) {
    std::string app =
        target.window->owningApplication ? target.window->owningApplication->applicationName : "";
    line.emplace_back("window", JsonObject{{"id", target.window->windowID},
                                           {"app", app},
                                           {"title", target.window->title.value_or("")}});
  } else {
    line.emplace_back("display", target.displayID.value_or(0));
  }
  return line;
}

void runRecorder(const CommandLine& line, const CaptureServices& services) {
  // Alone they answer; anywhere else they are ignored like any other
  // argument (so "--match --help" still matches the text "--help").
  if (const auto text = helpOrVersion(line.args, helpText(), versionText())) {
    emitText(*text);
    exitProcess(0);
  }

  // The snapshot. The permission words lead only where a permission is the
  // cause; a display that cannot be reached is described as it is.
  ShareableContent snapshot;
  try {
    snapshot = services.content->shareableContent(true, !hasArg(line, opt::allWindows));
  } catch (const PlatformError& e) {
    fail(e.isPermissionDenial() ? kPermissionText + e.description() : e.description());
  }
  if (hasArg(line, opt::list)) {
    emit(listLine(snapshot, *services.displays));
    exitProcess(0);
  }

  RecordingPlan plan;
  std::optional<std::string> out = argValue(line, opt::out);
  if (!out) fail("--out file.mp4 is required (or --list)");
  plan.outPath = *out;
  plan.fps = fpsOption(line);
  plan.codec = codecOption(line);
  const std::vector<int32_t> excluded = excludedProcessIDsOption(line);

  Target target;
  try {
    target = selectTarget(line, snapshot, excluded, services.displays->mainDisplayID());
  } catch (const FatalError& e) {
    fail(e.what());
  }
  if (target.filter.kind == ContentFilter::Kind::display &&
      !target.filter.excludedProcessIDs.empty() && !services.canExcludeApplications) {
    fail(kExclusionUnavailableText);
  }
  const double displayScale =
      target.scaleDisplay ? pixelScale(*services.displays, target.scaleDisplay->displayID) : 1;
  plan.scale = scaleOption(line, displayScale);
  plan.width = even(target.captureRect.width * plan.scale);
  plan.height = even(target.captureRect.height * plan.scale);
  plan.systemAudio = hasArg(line, opt::systemAudio);
  plan.mic = hasArg(line, opt::mic);
  const StreamConfiguration configuration = streamConfiguration(target, plan);

  // The movie file is opened here: an unwritable --out ends the run now.
  MainRunLoop* loop = services.mainLoop;
  RecorderEnvironment environment;
  environment.writers = services.writers;
  environment.clock = services.clock;
  environment.runOnMain = [loop](std::function<void()> task) { loop->post(std::move(task)); };
  environment.runDetached = [](std::function<void()> task) {
    std::thread(std::move(task)).detach();
  };
  std::shared_ptr<Recorder> recorder;
  try {
    recorder = std::make_shared<Recorder>(
        RecorderParams{plan.outPath, plan.width, plan.height, plan.fps, plan.codec}, environment);
  } catch (const PlatformError& e) {
    fail(e.description());
  }
  if (plan.systemAudio) recorder->addAudioTrack(false);
  if (plan.mic) recorder->addAudioTrack(true);
  recorder->setOutPath(plan.outPath);
  auto log = std::make_shared<EventLog>(argValue(line, opt::events));
  recorder->setLog(log.get());

  std::shared_ptr<CaptureStream> stream;
  auto mediaQueue = std::make_shared<SerialQueue>("orvex-capture.media");
  try {
    stream = std::make_shared<StartStopGuard>(
        services.capture->makeStream(target.filter, configuration, *recorder));
    recorder->setStream(stream.get());
    stream->addStreamOutput(*recorder, StreamOutputType::screen, *mediaQueue);
    if (plan.systemAudio) stream->addStreamOutput(*recorder, StreamOutputType::audio, *mediaQueue);
    if (plan.mic) stream->addStreamOutput(*recorder, StreamOutputType::microphone, *mediaQueue);
  } catch (const PlatformError& e) {
    fail(e.description());
  }

  // The input watcher samples the pointer against the captured rectangle
  // (for a window, its bounds as they move, cropped like the capture),
  // listens to buttons (and keys) and stamps every record on the recorder's
  // movie timeline.
  std::shared_ptr<InputWatcher> watcher;
  if (services.pointer != nullptr) {
    InputWatcherServices sources;
    sources.videoSeconds = [recorder](double atHost) { return recorder->videoSeconds(atHost); };
    sources.videoSecondsThen = [recorder](double atHost) {
      return recorder->videoSecondsThen(atHost);
    };
    sources.log = log.get();
    sources.clock = services.clock;
    sources.pointer = services.pointer;
    sources.tap = services.eventTap;
    sources.keysNotLogged = services.keysNotLogged;
    sources.buttonsNotLogged = services.buttonsNotLogged;
    sources.windowBounds = [server = services.windowServer](uint32_t id) -> std::optional<Rect> {
      if (server == nullptr) return std::nullopt;
      return windowBounds(*server, id);
    };
    sources.runAfter = [loop](std::chrono::nanoseconds delay, std::function<void()> task) {
      loop->after(delay, std::move(task));
    };
    std::optional<uint32_t> windowID;
    if (target.window) windowID = target.window->windowID;
    watcher = InputWatcher::create(InputWatcherParams{target.captureRect, windowID, target.crop},
                                   std::move(sources));
  }

  // At the stop no more pointer samples are taken while the file is being
  // finalised; the key listening stays until the log closes.
  recorder->setOnStop([watcher] {
    if (watcher) watcher->cancelTimer();
  });
  keepAlive(recorder);
  keepAlive(watcher);
  keepAlive(stream);
  keepAlive(log);
  keepAlive(mediaQueue);

  recorder->setOnFirstFrame([target, plan] { emit(startedLine(target, plan)); });

  // Control before the capture starts, so a "stop" or a signal that comes
  // while it is starting is honoured.
  installStopSignals(*loop, [recorder] { recorder->stopAndExit(); });
  startCommandReader(ControlActions{[recorder] { recorder->stopAndExit(); },
                                    [recorder] { recorder->pause(); },
                                    [recorder] { recorder->resume(); }});

  try {
    stream->startCapture();
  } catch (const PlatformError& e) {
    fail("could not start capture: " + e.description());
  }
  // With --events the server's own button events make the clicks, so that
  // a click too quick for any sampling is still logged.
  if (watcher) {
    watcher->start(ListenFor{argValue(line, opt::events).has_value(), hasArg(line, opt::keys)});
  }

  const HostClock* clock = services.clock;
  loop->after(kFirstFrameCheck, [recorder, clock] {
    if (!recorder->videoSeconds(hostNow(*clock)) && !recorder->isPaused()) {
      emit({{"event", "warning"},
            {"warning", "no frame yet \u2014 is the target visible and not minimized?"}});
    }
  });
  loop->runForever();
}

}  // namespace orvex::capture
