// orvex-screencast-node: records one window or one monitor with Mutter's
// screen cast, as the programs do, and prints the PipeWire node of the
// stream, so that a reference pipeline (gst-launch-1.0 pipewiresrc
// path=NODE ...) can read the same stream. Keeps the session until SIGTERM
// or SIGINT.
//
//   orvex-screencast-node WINDOW-ID            (the 32-bit id of a listing)
//   orvex-screencast-node --monitor CONNECTOR  ("Meta-0")

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gnome/gnome_windows.h"
#include "platform/gnome/screencast_session.h"
#include "platform/platform_error.h"

int main(int argc, char** argv) {
  const bool monitor = argc == 3 && std::string(argv[1]) == "--monitor";
  if (argc != 2 && !monitor) {
    std::fprintf(stderr, "usage: orvex-screencast-node WINDOW-ID | --monitor CONNECTOR\n");
    return 2;
  }
  // Taken by sigwait below, never by D-Bus's own thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    orvex::gnome::ScreenCastSource source;
    if (monitor) {
      source.kind = orvex::gnome::ScreenCastSource::Kind::monitor;
      source.connector = argv[2];
    } else {
      orvex::gnome::GnomeWindowSource windows;
      const auto id = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
      const auto window = orvex::gnome::findShellWindow(windows.windows(), id);
      if (!window) {
        std::fprintf(stderr, "no window %s\n", argv[1]);
        return 1;
      }
      source.windowId = window->id;
    }
    orvex::gnome::ScreenCastSession session(source, [] { std::_Exit(3); });
    std::printf("%u\n", session.start());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    session.stop();
  } catch (const orvex::PlatformError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
