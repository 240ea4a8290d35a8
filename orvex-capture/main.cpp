// orvex-capture: records a display, an area of the screen or one window
// into an MP4 file, reporting through JSON status lines on standard output
// and steered by "pause", "resume" and "stop" on standard input.
//
// Composition root: the desktop is chosen and its module loaded for its
// services; the audio backend (loaded only when sound is asked for), the
// movie writer and the scaler (loaded with the first recording) and the
// host clock are added here and handed to the entry. They live until the
// process exits through the stop sequence or a failure; nothing is torn
// down.

#include <signal.h>

#include <exception>
#include <string>
#include <vector>

#include "orvex-capture/capture_entry.h"
#include "orvex-capture/capture_option_table.h"
#include "orvex-capture/control_channel.h"
#include "orvex-capture/status_lines.h"
#include "platform/capture_with_audio.h"
#include "platform/desktop_loading.h"
#include "platform/host_clock.h"
#include "platform/main_run_loop.h"
#include "platform/on_demand_services.h"

int main(int argc, char** argv) {
  using namespace orvex;
  // First, before any library starts a thread: every thread inherits the
  // mask, and the main run loop takes the two signals from a signalfd.
  capture::blockStopSignals();
  // A caller that stops reading must not kill a recording through a status
  // line: a failed write is ignored instead.
  ::signal(SIGPIPE, SIG_IGN);

  capture::CommandLine line{std::vector<std::string>(argv, argv + argc)};
  // Help and version need no desktop.
  if (asksHelpOrVersion(line.args)) capture::runRecorder(line, capture::CaptureServices{});

  auto* loop = new MainRunLoop();
  auto* scalers = new OnDemandPictureScalers();
  DesktopServices* desktop = nullptr;
  try {
    // "--desktop x11|gnome|kde", else GNOME when a Wayland display is named
    // and Mutter's screen-cast service is on the session bus, KDE when KWin
    // is, else X11.
    const DesktopChoice choice =
        chooseSessionDesktop(capture::argValue(line, capture::opt::desktop));
    if (!choice.desktop) capture::fail(choice.error);
    DesktopRequest request;
    request.scalers = scalers;
    request.mainLoop = loop;
    request.eventLog = capture::argValue(line, capture::opt::events).has_value();
    desktop = loadDesktopServices(*choice.desktop, request).release();
  } catch (const PlatformError& error) {
    capture::fail(error.description());
  }

  // The desktop's stream gives the pictures; system audio and microphone
  // outputs added to the same stream are served from the audio server and
  // deliver on the same media queue. An unreachable server (or an audio
  // backend that cannot be loaded) fails their addition.
  auto* capture = new CaptureServiceWithAudio(*desktop->capture, *new OnDemandAudioCapture());
  capture::CaptureServices services{desktop->content,           desktop->displays,    capture,
                                    new OnDemandMovieWriters(), new MonotonicClock(), loop};
  services.pointer = desktop->pointer;
  services.windowServer = desktop->windowServer;
  services.eventTap = desktop->eventTap;
  services.keysNotLogged = desktop->keysNotLogged;
  services.buttonsNotLogged = desktop->buttonsNotLogged;
  services.canExcludeApplications = desktop->canExcludeApplications;
  try {
    capture::runRecorder(line, services);
  } catch (const std::exception& error) {
    // A module the run needed later (the text functions) that cannot be
    // loaded: its one line.
    capture::fail(error.what());
  }
}
