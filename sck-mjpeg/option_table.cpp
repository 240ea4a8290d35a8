#include "sck-mjpeg/option_table.h"

#include <array>

#include "common/version.h"

namespace orvex::sck {

namespace opt {
const OptionSpec list{"--list", "", "",
                      "print the capturable windows as one JSON array and a line feed"};
const OptionSpec control{"--control", "", "",
                         "perform one input action (`--action`) and print its result line"};
const OptionSpec match{"--match", "TEXT", "`iPhone`", "free-text query choosing the target window"};
const OptionSpec windowID{
    "--window-id", "N", "",
    "the target's window id; an id that matches nothing falls back to the query"};
const OptionSpec fps{"--fps", "N", "20",
                     "streaming: frames per second, limited to 1…60; a non-integer counts as 20"};
const OptionSpec quality{"--quality", "Q", "0.72",
                         "streaming: JPEG quality, limited to 0.2…0.95 (mapped onto "
                         "libjpeg-turbo's 1…100 as round(Q × 100))"};
const OptionSpec scale{"--scale", "S", "1",
                       "streaming: capture scale, limited to 1…3 and by the display (1 on X11)"};
const OptionSpec action{"--action", "A", "`tap`",
                        "control: `tap`, `click`, `double_click`, `right_click`, `hover`, "
                        "`scroll`, `type`, `press`, `fill`, `select_option`, `drag`, `swipe`"};
const OptionSpec x{"--x", "F", "0.5",
                   "control: the point's horizontal position, as a fraction of the window's "
                   "width (clamped to 0…1)"};
const OptionSpec y{"--y", "F", "0.5",
                   "control: the point's vertical position, as a fraction of the window's "
                   "height (clamped to 0…1)"};
const OptionSpec x2{"--x2", "F", "0.5", "control, drag and swipe: the end point's `--x`"};
const OptionSpec y2{"--y2", "F", "0.5", "control, drag and swipe: the end point's `--y`"};
const OptionSpec duration{"--duration", "S", "0.35",
                          "control, drag and swipe: seconds, limited to 0.05…2"};
const OptionSpec dx{"--dx", "N", "0",
                    "control, scroll: horizontal pixels, limited to ±3000 and truncated; "
                    "positive scrolls right"};
const OptionSpec dy{"--dy", "N", "560",
                    "control, scroll: vertical pixels, limited to ±3000 and truncated; positive "
                    "scrolls down"};
const OptionSpec pressEnter{"--press-enter", "", "",
                            "control, type and fill: press Return after the text"};
const OptionSpec keys{"--keys", "COMBO", "",
                      "control, press: e.g. `cmd+shift+a`, `ctrl+l`, `escape`"};
const OptionSpec desktop{"--desktop", "D", "chosen (see Desktops)",
                         "`x11`, `gnome` or `kde`: the desktop's backend"};
}  // namespace opt

OptionTable optionTable() {
  static constexpr std::array kTable = {
      &opt::list,       &opt::control, &opt::match,    &opt::windowID, &opt::fps,
      &opt::quality,    &opt::scale,   &opt::action,   &opt::x,        &opt::y,
      &opt::x2,         &opt::y2,      &opt::duration, &opt::dx,       &opt::dy,
      &opt::pressEnter, &opt::keys,    &opt::desktop,  &kHelpOption,   &kVersionOption};
  return kTable;
}

std::string helpText() {
  std::string text =
      "Usage: orvex-sck-mjpeg [--list | --control] [OPTION...]\n"
      "\n"
      "Lists the capturable windows as JSON, picks one by id or by a free-text\n"
      "query, and either streams it as multipart MJPEG on standard output or\n"
      "performs one human-like input action on it and prints the result as one\n"
      "JSON line. Standard output carries only that machine data; messages go to\n"
      "standard error.\n"
      "\n"
      "Modes (--control before --list, both before streaming):\n"
      "  (neither)             stream the chosen window as multipart MJPEG\n"
      "  --list                print the capturable windows as a JSON array\n"
      "  --control             perform one --action on the chosen window; type,\n"
      "                        fill and select_option read the text from standard\n"
      "                        input\n"
      "\n"
      "Options (\"--name value\" or \"--name=value\"; the first occurrence wins;\n"
      "other arguments are ignored):\n";
  text += helpOptionLines(optionTable());
  text +=
      "\n"
      "Examples:\n"
      "  orvex-sck-mjpeg --list\n"
      "  orvex-sck-mjpeg --match iphone --fps 30 > phone.mjpeg\n"
      "  orvex-sck-mjpeg --control --window-id 2097154 --action tap --x 0.25 --y 0.75\n"
      "  printf 'hello' | orvex-sck-mjpeg --control --match notes --action type\n"
      "\n"
      "Exit status:\n"
      "  0   a listing or a control action succeeded\n"
      "  1   an error; its description is the one line on standard error\n"
      "  2   a running stream failed\n";
  return text;
}

std::string versionText() { return std::string("orvex-sck-mjpeg ") + projectVersion() + "\n"; }

}  // namespace orvex::sck
