#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/capture_stream.h"
#include "platform/displays.h"
#include "platform/host_clock.h"
#include "platform/input_events.h"
#include "platform/jpeg_encoder.h"
#include "platform/shareable_content.h"
#include "platform/window_server.h"
#include "sck-mjpeg/options.h"
#include "sck-mjpeg/pacing.h"

namespace orvex::sck {

// The services one run may use. main.cpp wires the real backends; tests
// wire fakes. A mode uses only its own.
struct ToolServices {
  ShareableContentSource* content = nullptr;
  WindowServer* windowServer = nullptr;
  DisplayServices* displays = nullptr;
  CaptureService* capture = nullptr;
  JpegEncoder* jpeg = nullptr;
  HostClock* clock = nullptr;
  InputEventService* input = nullptr;
  Pacing* pacing = nullptr;  // control mode; real sleeps and randomness when absent
};

// Control mode: picks the target from the window-server list, performs one
// action and prints its result line. Throws ToolError or PlatformError.
void runControlMode(const CommandLine& line, const ToolServices& services, const std::string& query,
                    std::optional<uint32_t> windowID);

// Streaming mode: picks the window from the snapshot and streams it as
// MJPEG on standard output. Never returns: ends the process with status 1
// on a setup failure and 2 when the stream stops with an error.
[[noreturn]] void runStreamingMode(const CommandLine& line, const ToolServices& services,
                                   const ShareableContent& content, std::optional<uint32_t> windowID,
                                   const std::string& query);

}  // namespace orvex::sck
