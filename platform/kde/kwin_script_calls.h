#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvex::kde {

// What passes between a KWin script of ours and this process. KWin runs
// the script inside the compositor; the script calls our object on the
// session bus with callDBus() (one JSON text per call), and nothing but
// KWin may make those calls.

inline constexpr const char* kKWinBusName = "org.kde.KWin";
inline constexpr const char* kScriptObjectPath = "/org/orvex/KWinScript";
inline constexpr const char* kScriptInterface = "org.orvex.KWinScript";
inline constexpr const char* kScriptReportMethod = "Report";

// Whether a call to our script object comes from KWin itself: its sender
// is the unique connection that owned KWin's bus name when the script was
// loaded. Any other client on the bus could feed us made-up reports.
bool isCallFromKWin(std::string_view sender, std::string_view kwinOwner);

// The plugin name KWin knows a script of ours by, and its file's name
// without ".js": "orvex-<purpose>-<pid>". The process id lets a later run
// tell a script whose process is gone (killed before it could unload it).
std::string scriptPluginName(std::string_view purpose, pid_t pid);

// The process that loaded a script of ours, from its plugin name; absent
// for any other name.
std::optional<pid_t> scriptOwnerPid(std::string_view pluginName);

}  // namespace orvex::kde
