// orvex-sck-mjpeg: lists, streams or drives one window of the X display.
//
// The composition root: it creates the platform backends, hands them to the
// entry as ToolServices and returns the entry's exit status.

#include <csignal>
#include <string>

#include "platform/host_clock.h"
#include "platform/media/turbo_jpeg_encoder.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_input.h"
#include "platform/x11/x11_windows.h"
#include "sck-mjpeg/entry.h"

int main(int argc, char** argv) {
  // A reader that goes away must end the stream, even when the caller
  // started us with SIGPIPE ignored (ignored dispositions are inherited).
  std::signal(SIGPIPE, SIG_DFL);

  orvex::sck::CommandLine line;
  line.args.assign(argv, argv + argc);

  orvex::sck::ToolServices services;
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
