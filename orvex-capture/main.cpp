// orvex-capture: records a display, an area of the screen or one window
// into an MP4 file, reporting through JSON status lines on standard output
// and steered by "pause", "resume" and "stop" on standard input.
//
// Composition root: the desktop is chosen, then its services (X11, or GNOME Shell's), the
// audio captures, the FFmpeg movie writer and the host clock are made here and handed to the
// entry. They live until the process exits through the stop sequence or a failure; nothing is torn
// down.

#include <signal.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "orvex-capture/capture_entry.h"
#include "orvex-capture/capture_option_table.h"
#include "orvex-capture/control_channel.h"
#include "orvex-capture/status_lines.h"
#include "platform/audio/audio_capture_factory.h"
#include "platform/capture_with_audio.h"
#include "platform/desktop_choice.h"
#include "platform/gnome/gnome_capture.h"
#include "platform/gnome/gnome_input_listening.h"
#include "platform/gnome/gnome_windows.h"
#include "platform/gnome/session_bus.h"
#include "platform/host_clock.h"
#include "platform/main_run_loop.h"
#include "platform/media/ffmpeg_movie_writer.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_input_listening.h"
#include "platform/x11/x11_windows.h"

namespace {

// GNOME Shell on Wayland: windows, displays, the pointer and input events
// from the orvex GNOME Shell extension, pictures from Mutter's screen cast
// through PipeWire, sound from whichever audio server plays the session's
// sound (PipeWire's own, on GNOME).
[[noreturn]] void runOnGnome(const orvex::capture::CommandLine& line) {
  using namespace orvex;
  auto* loop = new MainRunLoop();
  auto* windows = new gnome::GnomeWindowSource();
  auto* capture = new CaptureServiceWithAudio(*new gnome::GnomeCaptureService(*windows),
                                              *audio::makeAudioCaptureService().release());
  capture::CaptureServices services{
      windows, windows, capture, new media::FfmpegMovieWriterFactory(), new MonotonicClock(), loop};
  services.canExcludeApplications = false;
  // Each sample is a round trip to the shell: without a log to write,
  // nobody samples, and the shell collects no events for us.
  if (capture::argValue(line, capture::opt::events)) {
    services.pointer = new gnome::GnomePointerState(*windows);
    services.windowServer = windows;
    services.eventTap = new gnome::GnomeEventTap(*windows);
  }
  // The extension may be older than the input watch.
  services.keysNotLogged =
      "keys not logged: the orvex GNOME Shell extension does not report them; reinstall it with " +
      std::string(gnome::kExtensionInstallCommand) + " and log in again";
  capture::runRecorder(line, services);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvex;
  // First, before any library starts a thread: every thread inherits the
  // mask, and the main run loop takes the two signals from a signalfd.
  capture::blockStopSignals();
  // A caller that stops reading must not kill a recording through a status
  // line: a failed write is ignored instead.
  ::signal(SIGPIPE, SIG_IGN);

  capture::CommandLine line{std::vector<std::string>(argv, argv + argc)};

  // The desktop's backend: "--desktop x11|gnome", else GNOME when a
  // Wayland display is named and Mutter's screen-cast service is on the
  // session bus, else X11.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const DesktopChoice choice =
      chooseDesktop(capture::argValue(line, capture::opt::desktop),
                    wayland != nullptr ? std::optional<std::string>(wayland) : std::nullopt,
                    [] { return gnome::sessionBusHasName("org.gnome.Mutter.ScreenCast"); });
  if (!choice.desktop) capture::fail(choice.error);
  if (*choice.desktop == Desktop::gnome) runOnGnome(line);
  auto* loop = new MainRunLoop();
  auto* windows = new x11::X11WindowSource();
  // The X11 stream gives the pictures; system audio and microphone outputs
  // added to the same stream are served from the audio server (PipeWire's
  // own or PulseAudio's, chosen at the first one) and deliver on the same
  // media queue. An unreachable server fails their addition.
  auto* capture = new CaptureServiceWithAudio(*new x11::X11CaptureService(),
                                              *audio::makeAudioCaptureService().release());
  auto* writers = new media::FfmpegMovieWriterFactory();
  auto* clock = new MonotonicClock();
  capture::CaptureServices services{windows, windows, capture, writers, clock, loop};
  // The input watcher's X11 sources; each connects only when first used.
  services.pointer = new x11::X11PointerState();
  services.windowServer = windows;
  services.eventTap = new x11::X11EventTap(*loop);
  capture::runRecorder(line, services);
}
