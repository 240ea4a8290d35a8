#include "orvex-capture/capture_option_table.h"

#include <array>

#include "common/version.h"

namespace orvex::capture {

namespace opt {
const OptionSpec list{"--list", "", "",
                      "one \"list\" line with the displays and windows, then exit 0"};
const OptionSpec allWindows{"--all-windows", "", "",
                            "also list (and allow choosing) windows that are not on screen"};
const OptionSpec out{"--out", "PATH", "required",
                     "the MP4 file; an existing regular file or symbolic link there is replaced, "
                     "a directory or device never"};
const OptionSpec fps{"--fps", "N", "60", "frame rate, 1…120"};
const OptionSpec codec{"--codec", "C", "`h264`",
                       "`hevc` (tagged `hvc1`) or anything else for H.264 High"};
const OptionSpec windowID{"--window-id", "N", "", "record this window"};
const OptionSpec match{"--match", "TEXT", "",
                       "record the window whose lower-cased title or app name contains the text"};
const OptionSpec pid{"--pid", "N", "", "record the largest on-screen window of this process"};
const OptionSpec display{"--display", "N", "main display",
                         "record this display (an id from `--list`)"};
const OptionSpec area{"--area", "x,y,w,h", "", "record this rectangle of the screen, in points"};
const OptionSpec crop{"--crop", "t,r,b,l", "", "cut these insets off a window target"};
const OptionSpec scale{"--scale", "S", "display's pixel scale (1)",
                       "output pixels per point, 0.25…pixel scale"};
const OptionSpec excludePID{"--exclude-pid", "a,b", "",
                            "leave these processes' windows out of a display or area recording"};
const OptionSpec systemAudio{
    "--system-audio", "", "",
    "add a track with what the computer plays (the default sink's monitor)"};
const OptionSpec mic{"--mic", "", "", "add a track with the microphone (the default source)"};
const OptionSpec events{"--events", "PATH", "", "write the event log (created with mode 0600)"};
const OptionSpec keys{"--keys", "", "", "the event log also holds key presses and scrolls"};
const OptionSpec desktop{"--desktop", "D", "chosen (see Desktops)", "`x11`, `gnome` or `kde`"};
}  // namespace opt

OptionTable optionTable() {
  static constexpr std::array kTable = {
      &opt::list,     &opt::allWindows, &opt::out,        &opt::fps,         &opt::codec,
      &opt::windowID, &opt::match,      &opt::pid,        &opt::display,     &opt::area,
      &opt::crop,     &opt::scale,      &opt::excludePID, &opt::systemAudio, &opt::mic,
      &opt::events,   &opt::keys,       &opt::desktop,    &kHelpOption,      &kVersionOption};
  return kTable;
}

std::string helpText() {
  std::string text =
      "Usage: orvex-capture --out FILE.mp4 [OPTION...]\n"
      "   or: orvex-capture --list [--all-windows]\n"
      "\n"
      "Records a display, an area or one window into an MP4 file (H.264 or HEVC,\n"
      "optional system-audio and microphone tracks) and reports its progress as\n"
      "one JSON status line per event on standard output. Without --window-id,\n"
      "--match, --pid or --area it records the main display.\n"
      "\n"
      "Control words on standard input, one per line:\n"
      "  pause                 cut what follows out of the movie\n"
      "  resume                record again\n"
      "  stop                  finish the file and exit (so do end of input, SIGINT\n"
      "                        and SIGTERM)\n"
      "\n"
      "Options (\"--name value\"; flags are found anywhere; other arguments are\n"
      "ignored):\n";
  text += helpOptionLines(optionTable());
  text +=
      "\n"
      "Examples:\n"
      "  orvex-capture --list\n"
      "  orvex-capture --out /tmp/phone.mp4 --match iphone --fps 30 --events e.jsonl\n"
      "  orvex-capture --out /tmp/screen.mp4 --codec hevc --system-audio --mic\n"
      "\n"
      "Exit status:\n"
      "  0   after the \"list\" or the \"stopped\" line\n"
      "  1   after an \"error\" line\n";
  return text;
}

std::string versionText() { return std::string("orvex-capture ") + projectVersion() + "\n"; }

}  // namespace orvex::capture
