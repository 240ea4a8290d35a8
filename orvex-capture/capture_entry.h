#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json_writer.h"
#include "orvex-capture/capture_options.h"
#include "orvex-capture/target_selection.h"
#include "platform/capture_stream.h"
#include "platform/displays.h"
#include "platform/host_clock.h"
#include "platform/input_listening.h"
#include "platform/main_run_loop.h"
#include "platform/movie_writer.h"
#include "platform/shareable_content.h"
#include "platform/window_server.h"

namespace orvex::capture {

// The services one run of the recorder uses; main.cpp wires the real ones.
struct CaptureServices {
  ShareableContentSource* content = nullptr;
  DisplayServices* displays = nullptr;
  CaptureService* capture = nullptr;
  MovieWriterFactory* writers = nullptr;
  const HostClock* clock = nullptr;
  MainRunLoop* mainLoop = nullptr;  // runs on the thread that calls runRecorder
  // The input watcher's sources: the pointer and cursor (no watcher without
  // it), the watched window's bounds, and key and wheel listening (null:
  // "--keys" gets the "keys not logged" warning).
  PointerState* pointer = nullptr;
  WindowServer* windowServer = nullptr;
  EventTap* eventTap = nullptr;
  // The "warning" text when key listening is not available (no eventTap);
  // empty: the default one.
  std::string keysNotLogged = {};
  // The "warning" with "--events" where the buttons cannot be observed at
  // all; empty: they are logged.
  std::string buttonsNotLogged = {};
  // Whether display and area streams can leave applications' windows out;
  // where not, asking for it fails before anything is recorded.
  bool canExcludeApplications = true;
};

// The recording parameters fixed before the stream is made.
struct RecordingPlan {
  std::string outPath;
  int64_t fps = 60;
  VideoCodec codec = VideoCodec::h264;
  double scale = 1;
  int64_t width = 0;  // output pixels
  int64_t height = 0;
  bool systemAudio = false;
  bool mic = false;
};

// {"event": "list", "displays": [...], "windows": [...]}: every display; the
// windows of layer 0, at least 80×60 points, with an owning application.
JsonObject listLine(const ShareableContent& snapshot, DisplayServices& displays);

// The capture stream's configuration: the output size, the source rectangle,
// 1/fps between frames, 6 in flight, no cursor, NV12 video range in BT.709,
// scaled to fit, and the audio rows when asked for.
StreamConfiguration streamConfiguration(const Target& target, const RecordingPlan& plan);

// The "started" line, with "window" for a window target and "display"
// otherwise.
JsonObject startedLine(const Target& target, const RecordingPlan& plan);

// The program: lists, or selects the target, records and ends through the
// stop sequence. Never returns; every end goes through an exit with its
// status line. Call with SIGINT and SIGTERM already blocked.
[[noreturn]] void runRecorder(const CommandLine& line, const CaptureServices& services);

}  // namespace orvex::capture
