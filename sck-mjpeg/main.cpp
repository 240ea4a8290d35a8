// orvex-sck-mjpeg: lists, streams or drives one window of the desktop.
//
// The composition root: it chooses the desktop (X11, GNOME Shell or KDE
// Plasma on Wayland), loads that desktop's module, hands its services to the entry
// as ToolServices and returns the entry's exit status. The JPEG encoder and
// the scaler load from their own modules with the first stream that needs
// them, so a listing or a control action maps none of the media libraries.

#include <pthread.h>

#include <csignal>
#include <memory>

#include "platform/desktop_loading.h"
#include "platform/host_clock.h"
#include "platform/on_demand_services.h"
#include "sck-mjpeg/entry.h"
#include "sck-mjpeg/input_guard.h"
#include "sck-mjpeg/option_table.h"

int main(int argc, char** argv) {
  using namespace orvex;
  // A reader that goes away must end the stream, even when the caller
  // started us with SIGPIPE ignored (ignored dispositions are inherited).
  std::signal(SIGPIPE, SIG_DFL);

  sck::CommandLine line;
  line.args.assign(argv, argv + argc);
  // Help and version need no desktop.
  if (asksHelpOrVersion(line.args)) return sck::runEntry(line, sck::ToolServices{});

  // GNOME's and KDE's services start threads of their own (GDBus, PipeWire): SIGINT and
  // SIGTERM are blocked first, so that only the thread meant for them ever
  // takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Made before the desktop's services, which use them, and so gone after.
  OnDemandPictureScalers scalers;
  OnDemandJpegEncoder jpeg;
  MonotonicClock clock;
  std::unique_ptr<DesktopServices> desktop;
  try {
    const DesktopChoice choice = chooseSessionDesktop(sck::argValue(line, sck::opt::desktop));
    if (!choice.desktop) {
      sck::writeStderr(choice.error);
      return 1;
    }
    if (*choice.desktop != Desktop::x11) {
      sck::takeInterruptSignals();
    } else {
      // X11 keeps the signals' default actions, as it always had.
      pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
    }
    DesktopRequest request;
    request.scalers = &scalers;
    desktop = loadDesktopServices(*choice.desktop, request);
  } catch (const PlatformError& error) {
    sck::writeStderr(error.description());
    return 1;
  }

  sck::ToolServices services;
  services.content = desktop->content;
  services.windowServer = desktop->windowServer;
  services.displays = desktop->displays;
  services.capture = desktop->capture;
  services.jpeg = &jpeg;
  services.clock = &clock;
  services.input = desktop->input;
  // Whatever control holds is given back when the desktop's services go,
  // before the process ends.
  return sck::runEntry(line, services);
}
