// The clipboard keeper: KWin keeps no copy of a selection whose owner has
// gone, so the text the control mode gives back to the clipboard is handed
// to this process, which serves it until another owner replaces it or KWin
// goes away. The text comes on standard input; "ready" on standard output
// says the selection is ours, and standard output closes with it.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/kde/data_control_clipboard.h"
#include "platform/platform_error.h"

int main() {
  // A reader that closes its end early ends one transfer, not the keeper.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string text((std::istreambuf_iterator<char>(std::cin)),
                         std::istreambuf_iterator<char>());
  const char* display = std::getenv("WAYLAND_DISPLAY");
  try {
    orvex::kde::DataControlClipboard clipboard(display != nullptr ? display : "wayland-0", "");
    if (!clipboard.offer(text)) return 1;
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    clipboard.waitWhileSelection();
  } catch (const orvex::PlatformError&) {
    return 1;
  }
  return 0;
}
