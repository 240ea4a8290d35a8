// orvex-sck-mjpeg: lists, streams or drives one window of the desktop.
//
// The composition root: it chooses the desktop's backend (X11, or GNOME
// Shell on Wayland), creates its services, hands them to the entry as
// ToolServices and returns the entry's exit status.

#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/desktop_choice.h"
#include "platform/gnome/gnome_capture.h"
#include "platform/gnome/gnome_input.h"
#include "platform/gnome/gnome_windows.h"
#include "platform/gnome/session_bus.h"
#include "platform/host_clock.h"
#include "platform/media/turbo_jpeg_encoder.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_input.h"
#include "platform/x11/x11_windows.h"
#include "sck-mjpeg/entry.h"
#include "sck-mjpeg/input_guard.h"
#include "sck-mjpeg/option_table.h"

namespace {

using orvex::sck::CommandLine;
using orvex::sck::ToolServices;

int runOnX11(const CommandLine& line) {
  ToolServices services;
  // One connection-lazy source serves the snapshot, the window-server list
  // and the displays: --list and --control never open more than they need.
  orvex::x11::X11WindowSource windows;
  services.content = &windows;
  services.windowServer = &windows;
  services.displays = &windows;

  // Streaming: each stream opens its own X connection when it starts; the
  // encoder runs on the output's queue only.
  orvex::x11::X11CaptureService capture;
  orvex::media::TurboJpegEncoder jpeg;
  orvex::MonotonicClock clock;
  services.capture = &capture;
  services.jpeg = &jpeg;
  services.clock = &clock;

  // Control: posts through XTEST on a connection of its own, opened on the
  // first event; whatever it holds is given back before the process ends.
  orvex::x11::X11InputService input;
  services.input = &input;

  return orvex::sck::runEntry(line, services);
}

int runOnGnome(const CommandLine& line) {
  try {
    orvex::gnome::sessionBus();
  } catch (const orvex::PlatformError& error) {
    orvex::sck::writeStderr(error.description());
    return 1;
  }
  ToolServices services;
  // Windows and displays come from the project's GNOME Shell extension;
  // pixels from Mutter's screen-cast service through PipeWire.
  orvex::gnome::GnomeWindowSource windows;
  services.content = &windows;
  services.windowServer = &windows;
  services.displays = &windows;
  orvex::gnome::GnomeCaptureService capture(windows);
  orvex::media::TurboJpegEncoder jpeg;
  orvex::MonotonicClock clock;
  services.capture = &capture;
  services.jpeg = &jpeg;
  services.clock = &clock;
  // Control: Mutter's remote-desktop service, one session per action;
  // whatever it holds is given back before the process ends.
  orvex::gnome::GnomeInputService input(windows);
  services.input = &input;
  return orvex::sck::runEntry(line, services);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away must end the stream, even when the caller
  // started us with SIGPIPE ignored (ignored dispositions are inherited).
  std::signal(SIGPIPE, SIG_DFL);

  CommandLine line;
  line.args.assign(argv, argv + argc);

  // Asking the session bus starts GDBus's thread, and GNOME's services
  // start PipeWire's: SIGINT and SIGTERM are blocked first, so that only
  // the thread meant for them ever takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const orvex::DesktopChoice choice = orvex::chooseDesktop(
      orvex::sck::argValue(line, orvex::sck::opt::desktop),
      wayland != nullptr ? std::optional<std::string>(wayland) : std::nullopt,
      [] { return orvex::gnome::sessionBusHasName("org.gnome.Mutter.ScreenCast"); });
  if (!choice.desktop) {
    orvex::sck::writeStderr(choice.error);
    return 1;
  }
  if (*choice.desktop == orvex::Desktop::gnome) {
    orvex::sck::takeInterruptSignals();
    return runOnGnome(line);
  }
  // X11 keeps the signals' default actions, as it always had.
  pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
  return runOnX11(line);
}
