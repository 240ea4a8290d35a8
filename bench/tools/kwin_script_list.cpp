// orvex-kwin-script-list: lists KWin's windows the way a program without
// KWin's grant can, for the KDE listing benchmark: a KWin script loaded
// over D-Bus (org.kde.kwin.Scripting), run, reporting the windows back to
// this process with callDBus, then unloaded. Prints the JSON the script
// sends (one object per normal window: id, pid, caption, frame) and exits
// 0; 1 with a line on standard error when KWin does not answer in 5 s.
//
//   orvex-kwin-script-list

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr const char* kInterface = "org.orvex.Bench";
constexpr const char* kPath = "/org/orvex/Bench";
constexpr const char* kIntrospection =
    "<node><interface name='org.orvex.Bench'>"
    "<method name='Windows'><arg type='s' direction='in'/></method>"
    "</interface></node>";

// KWin 5 has clientList() and internalId; KWin 6 windowList().
constexpr const char* kScript = R"(
const all = typeof workspace.windowList === "function" ? workspace.windowList()
                                                       : workspace.clientList();
const out = [];
for (let i = 0; i < all.length; ++i) {
  const w = all[i];
  if (!w.normalWindow && !w.dialog) continue;
  const f = w.frameGeometry;
  out.push({id: String(w.internalId), pid: w.pid, caption: w.caption,
            app: w.resourceClass, x: f.x, y: f.y, width: f.width, height: f.height});
}
callDBus("@NAME@", "/org/orvex/Bench", "org.orvex.Bench", "Windows", JSON.stringify(out));
)";

struct State {
  std::string json;
  bool done = false;
};

void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (g_strcmp0(method, "Windows") == 0) {
    const gchar* json = nullptr;
    g_variant_get(parameters, "(&s)", &json);
    state->json = json;
    state->done = true;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* callKwin(GDBusConnection* bus, const char* path, const char* interface,
                   const char* method, GVariant* parameters, const char* reply) {
  return g_dbus_connection_call_sync(bus, "org.kde.KWin", path, interface, method, parameters,
                                     reply != nullptr ? G_VARIANT_TYPE(reply) : nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

}  // namespace

int main() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    std::fprintf(stderr, "no session bus\n");
    return 1;
  }
  State state;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable, &state, nullptr,
                                    nullptr);
  const std::string name = g_dbus_connection_get_unique_name(bus);
  std::string script = kScript;
  script.replace(script.find("@NAME@"), 6, name);
  const std::string plugin = "orvex-bench-list-" + std::to_string(getpid());
  const std::string path = std::string(g_get_tmp_dir()) + "/" + plugin + ".js";
  std::ofstream(path) << script;

  int status = 1;
  GVariant* loaded = callKwin(bus, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                              g_variant_new("(ss)", path.c_str(), plugin.c_str()), "(i)");
  if (loaded != nullptr) {
    gint32 id = -1;
    g_variant_get(loaded, "(i)", &id);
    g_variant_unref(loaded);
    // KWin 6 puts scripts under /Scripting, KWin 5 at the root.
    GVariant* ran = callKwin(bus, ("/Scripting/Script" + std::to_string(id)).c_str(),
                             "org.kde.kwin.Script", "run", nullptr, nullptr);
    if (ran == nullptr) {
      ran = callKwin(bus, ("/" + std::to_string(id)).c_str(), "org.kde.kwin.Script", "run", nullptr,
                     nullptr);
    }
    if (ran != nullptr) g_variant_unref(ran);
    const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    // Wakes the loop now and then, so the deadline holds when nothing comes.
    g_timeout_add(
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!state.done && g_get_monotonic_time() < deadline) {
      g_main_context_iteration(nullptr, TRUE);
    }
    GVariant* unloaded = callKwin(bus, "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                                  g_variant_new("(s)", plugin.c_str()), "(b)");
    if (unloaded != nullptr) g_variant_unref(unloaded);
    if (state.done) {
      std::printf("%s\n", state.json.c_str());
      status = 0;
    }
  }
  if (status != 0) std::fprintf(stderr, "KWin's script did not answer\n");
  unlink(path.c_str());
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
  return status;
}
