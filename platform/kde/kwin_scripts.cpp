#include "platform/kde/kwin_scripts.h"

#include <dirent.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "platform/gnome/bus_thread.h"
#include "platform/gnome/session_bus.h"
#include "platform/kde/kwin_script_calls.h"
#include "platform/platform_error.h"

namespace orvex::kde {

namespace {

constexpr const char* kDomain = "KDE";
constexpr int kScriptingFailed = 20;
constexpr const char* kScriptingPath = "/Scripting";
constexpr const char* kScriptingInterface = "org.kde.kwin.Scripting";
constexpr const char* kScriptInterfaceOfKWin = "org.kde.kwin.Script";
constexpr int kCallTimeoutMs = 3000;

constexpr const char* kObjectXml =
    "<node><interface name='org.orvex.KWinScript'>"
    "<method name='Report'><arg type='s' name='report' direction='in'/></method>"
    "</interface></node>";

std::string scriptDirectory() {
  return std::string(g_get_user_runtime_dir()) + "/orvex-kwin-scripts";
}

std::string scriptFile(const std::string& plugin) {
  return scriptDirectory() + "/" + plugin + ".js";
}

// The process's name as the kernel keeps it; empty when it is gone.
std::string processName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Whether the process that loaded a script is still a recorder of ours: a
// process id reused by another program does not keep a script alive.
bool ownerRuns(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  return processName(pid) == processName(::getpid());
}

// KWin's answer, or absent with whether KWin (or the bus) is gone, which
// takes its scripts with it.
struct ScriptingAnswer {
  gnome::VariantRef reply;
  bool kwinGone = false;
  std::string error;
};

ScriptingAnswer callKWin(const std::string& path, const char* interface, const char* method,
                         GVariant* parameters, const char* replyType) {
  ScriptingAnswer answer;
  try {
    answer.reply = gnome::callMethod(kKWinBusName, path, interface, method, parameters,
                                     replyType != nullptr ? replyType : "", kCallTimeoutMs,
                                     "KWin's scripting");
  } catch (const PlatformError& error) {
    answer.kwinGone = error.code() == gnome::kNameMissing || error.code() == gnome::kNoSessionBus;
    answer.error = error.description();
  }
  return answer;
}

// True when the script is no longer loaded in KWin, whatever the reason.
bool unloadFromKWin(const std::string& plugin) {
  ScriptingAnswer answer = callKWin(kScriptingPath, kScriptingInterface, "unloadScript",
                                    g_variant_new("(s)", plugin.c_str()), "(b)");
  return answer.reply != nullptr || answer.kwinGone;
}

void handleMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
  auto* script = static_cast<KWinScript*>(data);
  if (g_strcmp0(method, kScriptReportMethod) != 0) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    return;
  }
  const gchar* report = nullptr;
  g_variant_get(parameters, "(&s)", &report);
  if (!script->takeCall(sender != nullptr ? sender : "", report != nullptr ? report : "")) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.AccessDenied", "only KWin may report here");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

KWinScript::KWinScript(std::string_view purpose, const SourceMaker& source, ReportCallback onReport)
    : plugin_(scriptPluginName(purpose, ::getpid())),
      file_(scriptFile(plugin_)),
      onReport_(std::move(onReport)) {
  GDBusConnection* bus = nullptr;
  try {
    bus = gnome::sessionBus();
  } catch (const PlatformError&) {
    throw PlatformError(kDomain, kScriptingFailed,
                        "KWin's scripting cannot be reached: no session bus");
  }
  const std::optional<std::string> owner = gnome::sessionBusNameOwner(kKWinBusName);
  if (!owner) {
    throw PlatformError(kDomain, kScriptingFailed,
                        "KWin's scripting cannot be reached: KWin is not on the session bus");
  }
  kwinOwner_ = *owner;
  const std::string text = source(g_dbus_connection_get_unique_name(bus));
  if (text.empty()) throw PlatformError(kDomain, kScriptingFailed, "no KWin script to load");

  ::mkdir(scriptDirectory().c_str(), 0700);
  {
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      throw PlatformError(kDomain, kScriptingFailed, "cannot write the KWin script " + file_);
    }
  }

  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kObjectXml, nullptr);
  static const GDBusInterfaceVTable vtable = {handleMethodCall, nullptr, nullptr, {}};
  bus_ = std::make_unique<gnome::BusThread>();
  if (!bus_->exportObject(kScriptObjectPath, node->interfaces[0], &vtable, this)) {
    ::unlink(file_.c_str());
    throw PlatformError(kDomain, kScriptingFailed,
                        std::string("cannot export ") + kScriptObjectPath + " on the session bus");
  }
  bus_->start();

  ScriptingAnswer loaded = callKWin(kScriptingPath, kScriptingInterface, "loadScript",
                                    g_variant_new("(ss)", file_.c_str(), plugin_.c_str()), "(i)");
  int32_t id = -1;
  if (loaded.reply) g_variant_get(loaded.reply.get(), "(i)", &id);
  if (id < 0) {
    bus_->stop();
    // A script of this name from an earlier process with our id: KWin
    // keeps the old one, so the file stays for its clearing.
    if (!loaded.reply) ::unlink(file_.c_str());
    throw PlatformError(kDomain, kScriptingFailed,
                        loaded.reply ? "KWin did not load the script " + plugin_ : loaded.error);
  }
  {
    std::lock_guard guard(lock_);
    loaded_ = true;
  }
  // KWin 6 puts its scripts under /Scripting, 5 at the root.
  const std::string id6 = std::string(kScriptingPath) + "/Script" + std::to_string(id);
  const std::string id5 = "/" + std::to_string(id);
  ScriptingAnswer ran = callKWin(id6, kScriptInterfaceOfKWin, "run", nullptr, nullptr);
  if (!ran.reply && !ran.kwinGone)
    ran = callKWin(id5, kScriptInterfaceOfKWin, "run", nullptr, nullptr);
  if (!ran.reply) {
    const std::string why = ran.error;
    unload();
    throw PlatformError(kDomain, kScriptingFailed, why);
  }
}

KWinScript::~KWinScript() { unload(); }

bool KWinScript::takeCall(std::string_view sender, const std::string& report) {
  if (!isCallFromKWin(sender, kwinOwner_)) return false;
  onReport_(report);
  return true;
}

void KWinScript::unload() {
  std::lock_guard guard(lock_);
  if (bus_) bus_->stop();  // no more reports
  if (!loaded_) return;
  loaded_ = false;
  if (unloadFromKWin(plugin_)) ::unlink(file_.c_str());
}

void clearLeftoverKWinScripts() {
  const std::string directory = scriptDirectory();
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    constexpr std::string_view kSuffix = ".js";
    if (name.size() <= kSuffix.size() ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
      continue;
    }
    name.resize(name.size() - kSuffix.size());
    // Our own id on a file is a process before us that had it: this one
    // clears before it loads.
    const std::optional<pid_t> owner = scriptOwnerPid(name);
    if (owner && (*owner == ::getpid() || !ownerRuns(*owner))) leftovers.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& plugin : leftovers) {
    if (unloadFromKWin(plugin)) ::unlink(scriptFile(plugin).c_str());
  }
}

}  // namespace orvex::kde
