#pragma once

#include <string>

#include "common/module_abi.h"
#include "platform/capture_stream.h"
#include "platform/displays.h"
#include "platform/input_events.h"
#include "platform/input_listening.h"
#include "platform/main_run_loop.h"
#include "platform/picture_scaler.h"
#include "platform/shareable_content.h"
#include "platform/window_server.h"

namespace orvex {

// What a program asks of a desktop's module.
struct DesktopRequest {
  // Where capture streams get their scalers (the scaling library loads with
  // the first stream that needs it). Must outlive the services.
  PictureScalers* scalers = nullptr;
  // The recorder's main run loop. With it the input watcher's sources are
  // made (the pointer, input events delivered on this loop), where the
  // desktop offers them; without it, none.
  MainRunLoop* mainLoop = nullptr;
  // Whether the recorder writes an event log. A desktop whose every sample
  // costs a round trip makes the input watcher's sources only then.
  bool eventLog = false;
};

// One desktop's services for a program, behind the platform interfaces.
// The object owns them; a null one is not offered on this desktop (or was
// not asked for).
struct DesktopServices {
  virtual ~DesktopServices() = default;
  ShareableContentSource* content = nullptr;
  WindowServer* windowServer = nullptr;
  DisplayServices* displays = nullptr;
  CaptureService* capture = nullptr;
  InputEventService* input = nullptr;
  PointerState* pointer = nullptr;  // the input watcher's; null: no watcher
  EventTap* eventTap = nullptr;     // null: keys are not logged
  std::string keysNotLogged;        // the "warning" then; empty: the default one
  // The "warning" with an event log where no program may observe the
  // buttons; empty: they are logged (events, else sampled with the pointer).
  std::string buttonsNotLogged;
  bool canExcludeApplications = true;
};

// The entry point every desktop module exports: the desktop's services, or
// null with the failure (another ABI, a session that cannot be reached,
// described as the program prints it).
using DesktopEntryPoint = DesktopServices* (*)(long abi, const DesktopRequest& request,
                                               ModuleFailure& failure);
inline constexpr const char* kDesktopEntryPoint = "orvex_desktop_services";

}  // namespace orvex
