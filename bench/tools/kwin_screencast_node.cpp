// orvex-kwin-screencast-node: streams one window with KWin's screencast
// (stream_window, the cursor hidden), as the programs do, and prints the
// PipeWire node of the stream, so that a reference pipeline (gst-launch-1.0
// pipewiresrc path=NODE ...) can read the same stream. Keeps the stream
// until SIGTERM or SIGINT.
//
//   orvex-kwin-screencast-node WINDOW-ID   (the id of a listing)

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/kde/kde_windows.h"
#include "platform/kde/kwin_connection.h"
#include "platform/kde/kwin_screencast.h"
#include "platform/platform_error.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvex-kwin-screencast-node WINDOW-ID\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    orvex::kde::KdeWindowSource windows(std::make_shared<orvex::kde::KwinConnection>());
    const auto id = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const auto window = windows.window(id);
    if (!window) {
      std::fprintf(stderr, "no window %s\n", argv[1]);
      return 1;
    }
    orvex::kde::ScreencastTarget target;
    target.windowUuid = window->uuid;
    orvex::kde::KwinScreencast screencast(target,
                                          [](auto, int, const std::string&) { std::_Exit(3); });
    std::printf("%u\n", screencast.start());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    screencast.stop();
  } catch (const orvex::PlatformError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
