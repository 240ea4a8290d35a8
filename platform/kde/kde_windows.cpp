#include "platform/kde/kde_windows.h"

#include <wayland-client.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "platform/kde/protocols/plasma-virtual-desktop-client-protocol.h"
#include "platform/kde/protocols/plasma-window-management-client-protocol.h"
#include "platform/platform_error.h"

namespace orvex::kde {

namespace {

// The newest versions this build knows the events of.
constexpr uint32_t kWindowManagementVersion = 16;
constexpr uint32_t kVirtualDesktopVersion = 2;
constexpr uint32_t kOutputVersion = 4;
// A window's initial burst arrives within a round trip of asking for it;
// more round trips cover windows that appear meanwhile.
constexpr int kMaxRefreshRoundtrips = 20;
constexpr auto kActivationTimeout = std::chrono::seconds(3);

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// The directories where .desktop files live, the user's first.
std::vector<std::string> applicationDirectories() {
  std::vector<std::string> dirs;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome != nullptr && *dataHome != '\0') {
    dirs.push_back(std::string(dataHome) + "/applications");
  } else if (home != nullptr && *home != '\0') {
    dirs.push_back(std::string(home) + "/.local/share/applications");
  }
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  const std::string all =
      dataDirs != nullptr && *dataDirs != '\0' ? dataDirs : "/usr/local/share:/usr/share";
  for (const std::string& dir : split(all, ':')) dirs.push_back(dir + "/applications");
  return dirs;
}

}  // namespace

struct Tracked;

struct KdeWindowSource::Model {
  org_kde_plasma_window_management* management = nullptr;
  uint32_t managementVersion = 0;
  std::map<org_kde_plasma_window*, std::unique_ptr<Tracked>> windows;
  std::vector<std::string> stacking;  // uuids, bottom first
  std::vector<uint32_t> stackingIds;  // before the uuid list, KWin's ids

  org_kde_plasma_virtual_desktop_management* desktops = nullptr;
  std::map<org_kde_plasma_virtual_desktop*, std::pair<std::string, bool>> desktopStates;

  struct Output {
    wl_output* proxy = nullptr;
    KwinOutput output;
    int32_t modeWidth = 0;
    int32_t modeHeight = 0;
  };
  std::vector<std::unique_ptr<Output>> outputs;

  std::unordered_map<std::string, std::optional<std::string>> applicationNames;

  void track(uint32_t id, const std::string& uuid);
  std::optional<std::string> nameOfApplication(const std::string& appId);
};

struct Tracked {
  KdeWindowSource::Model* model = nullptr;
  org_kde_plasma_window* proxy = nullptr;
  KwinWindow window;
};

namespace {

// Each listener starts all null and names the events of the versions this
// build binds: newer protocol descriptions add events at the end, which
// KWin sends only to clients bound at their version.

Tracked& tracked(void* data) { return *static_cast<Tracked*>(data); }

void forget(KdeWindowSource::Model& model, org_kde_plasma_window* proxy) {
  if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(proxy)) >=
      ORG_KDE_PLASMA_WINDOW_DESTROY_SINCE_VERSION) {
    org_kde_plasma_window_destroy(proxy);
  } else {
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(proxy));
  }
  model.windows.erase(proxy);
}

org_kde_plasma_window_listener windowEvents() {
  org_kde_plasma_window_listener l{};
  l.title_changed = [](void* data, org_kde_plasma_window*, const char* title) {
    tracked(data).window.title = title;
  };
  l.app_id_changed = [](void* data, org_kde_plasma_window*, const char* appId) {
    tracked(data).window.appId = appId;
  };
  l.state_changed = [](void* data, org_kde_plasma_window*, uint32_t flags) {
    tracked(data).window.state = flags;
  };
  l.virtual_desktop_changed = [](void*, org_kde_plasma_window*, int32_t) {};
  l.themed_icon_name_changed = [](void*, org_kde_plasma_window*, const char*) {};
  l.unmapped = [](void* data, org_kde_plasma_window* proxy) {
    forget(*tracked(data).model, proxy);
  };
  l.initial_state = [](void* data, org_kde_plasma_window*) {
    tracked(data).window.complete = true;
  };
  l.parent_window = [](void*, org_kde_plasma_window*, org_kde_plasma_window*) {};
  l.geometry = [](void* data, org_kde_plasma_window*, int32_t x, int32_t y, uint32_t width,
                  uint32_t height) {
    tracked(data).window.frame = Rect{static_cast<double>(x), static_cast<double>(y),
                                      static_cast<double>(width), static_cast<double>(height)};
  };
  l.icon_changed = [](void*, org_kde_plasma_window*) {};
  l.pid_changed = [](void* data, org_kde_plasma_window*, uint32_t pid) {
    tracked(data).window.pid = static_cast<int32_t>(pid);
  };
  l.virtual_desktop_entered = [](void* data, org_kde_plasma_window*, const char* id) {
    tracked(data).window.desktops.emplace_back(id);
  };
  l.virtual_desktop_left = [](void* data, org_kde_plasma_window*, const char* id) {
    std::erase(tracked(data).window.desktops, std::string(id));
  };
  l.application_menu = [](void*, org_kde_plasma_window*, const char*, const char*) {};
  l.activity_entered = [](void*, org_kde_plasma_window*, const char*) {};
  l.activity_left = [](void*, org_kde_plasma_window*, const char*) {};
  l.resource_name_changed = [](void* data, org_kde_plasma_window*, const char* name) {
    tracked(data).window.resourceName = name;
  };
  return l;
}
const org_kde_plasma_window_listener kWindowListener = windowEvents();

KdeWindowSource::Model& model(void* data) { return *static_cast<KdeWindowSource::Model*>(data); }

org_kde_plasma_window_management_listener managementEvents() {
  org_kde_plasma_window_management_listener l{};
  l.show_desktop_changed = [](void*, org_kde_plasma_window_management*, uint32_t) {};
  // KWin announces a window once, with or without its uuid depending on
  // the version bound.
  l.window = [](void* data, org_kde_plasma_window_management*, uint32_t id) {
    model(data).track(id, {});
  };
  l.stacking_order_changed = [](void* data, org_kde_plasma_window_management*, wl_array* ids) {
    auto& ordered = model(data).stackingIds;
    ordered.clear();
    const auto* first = static_cast<const uint32_t*>(ids->data);
    ordered.assign(first, first + ids->size / sizeof(uint32_t));
  };
  l.stacking_order_uuid_changed = [](void* data, org_kde_plasma_window_management*,
                                     const char* uuids) {
    model(data).stacking = split(uuids, ';');
  };
  l.window_with_uuid = [](void* data, org_kde_plasma_window_management*, uint32_t id,
                          const char* uuid) { model(data).track(id, uuid); };
  return l;
}
const org_kde_plasma_window_management_listener kManagementListener = managementEvents();

org_kde_plasma_virtual_desktop_listener desktopEvents() {
  org_kde_plasma_virtual_desktop_listener l{};
  l.desktop_id = [](void*, org_kde_plasma_virtual_desktop*, const char*) {};
  l.name = [](void*, org_kde_plasma_virtual_desktop*, const char*) {};
  l.activated = [](void* data, org_kde_plasma_virtual_desktop* proxy) {
    model(data).desktopStates[proxy].second = true;
  };
  l.deactivated = [](void* data, org_kde_plasma_virtual_desktop* proxy) {
    model(data).desktopStates[proxy].second = false;
  };
  l.done = [](void*, org_kde_plasma_virtual_desktop*) {};
  l.removed = [](void* data, org_kde_plasma_virtual_desktop* proxy) {
    model(data).desktopStates.erase(proxy);
    org_kde_plasma_virtual_desktop_destroy(proxy);
  };
  return l;
}
const org_kde_plasma_virtual_desktop_listener kDesktopListener = desktopEvents();

org_kde_plasma_virtual_desktop_management_listener desktopManagementEvents() {
  org_kde_plasma_virtual_desktop_management_listener l{};
  l.desktop_created = [](void* data, org_kde_plasma_virtual_desktop_management* management,
                         const char* id, uint32_t) {
    org_kde_plasma_virtual_desktop* desktop =
        org_kde_plasma_virtual_desktop_management_get_virtual_desktop(management, id);
    model(data).desktopStates[desktop] = {id, false};
    org_kde_plasma_virtual_desktop_add_listener(desktop, &kDesktopListener, data);
  };
  l.desktop_removed = [](void*, org_kde_plasma_virtual_desktop_management*, const char*) {};
  l.done = [](void*, org_kde_plasma_virtual_desktop_management*) {};
  l.rows = [](void*, org_kde_plasma_virtual_desktop_management*, uint32_t) {};
  return l;
}
const org_kde_plasma_virtual_desktop_management_listener kDesktopManagementListener =
    desktopManagementEvents();

using Output = KdeWindowSource::Model::Output;
Output& output(void* data) { return *static_cast<Output*>(data); }

void updateOutputSize(Output& o) {
  const int32_t scale = o.output.scale > 0 ? o.output.scale : 1;
  o.output.geometry.width = static_cast<double>(o.modeWidth) / scale;
  o.output.geometry.height = static_cast<double>(o.modeHeight) / scale;
}

wl_output_listener outputEvents() {
  wl_output_listener l{};
  l.geometry = [](void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                  const char*, const char*, int32_t) {
    output(data).output.geometry.x = x;
    output(data).output.geometry.y = y;
  };
  l.mode = [](void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
    output(data).modeWidth = width;
    output(data).modeHeight = height;
    updateOutputSize(output(data));
  };
  l.done = [](void*, wl_output*) {};
  l.scale = [](void* data, wl_output*, int32_t factor) {
    output(data).output.scale = factor;
    updateOutputSize(output(data));
  };
  l.name = [](void* data, wl_output*, const char* name) { output(data).output.name = name; };
  l.description = [](void*, wl_output*, const char*) {};
  return l;
}
const wl_output_listener kOutputListener = outputEvents();

}  // namespace

void KdeWindowSource::Model::track(uint32_t id, const std::string& uuid) {
  org_kde_plasma_window* proxy =
      !uuid.empty() &&
              managementVersion >= ORG_KDE_PLASMA_WINDOW_MANAGEMENT_GET_WINDOW_BY_UUID_SINCE_VERSION
          ? org_kde_plasma_window_management_get_window_by_uuid(management, uuid.c_str())
          : org_kde_plasma_window_management_get_window(management, id);
  auto entry = std::make_unique<Tracked>();
  entry->model = this;
  entry->proxy = proxy;
  entry->window.id = id;
  entry->window.uuid = uuid;
  org_kde_plasma_window_add_listener(proxy, &kWindowListener, entry.get());
  windows[proxy] = std::move(entry);
}

std::optional<std::string> KdeWindowSource::Model::nameOfApplication(const std::string& appId) {
  const auto known = applicationNames.find(appId);
  if (known != applicationNames.end()) return known->second;
  std::optional<std::string> name;
  if (appId.find('/') == std::string::npos) {
    for (const std::string& dir : applicationDirectories()) {
      std::ifstream in(dir + "/" + appId + ".desktop");
      if (!in) continue;
      std::stringstream text;
      text << in.rdbuf();
      name = desktopEntryName(text.str());
      if (name) break;
    }
  }
  applicationNames[appId] = name;
  return name;
}

KdeWindowSource::KdeWindowSource(std::shared_ptr<KwinConnection> connection)
    : connection_(std::move(connection)), model_(std::make_unique<Model>()) {
  auto lock = connection_->lock();
  model_->management = static_cast<org_kde_plasma_window_management*>(
      connection_->bind(org_kde_plasma_window_management_interface, kWindowManagementVersion));
  if (model_->management == nullptr) {
    throw PlatformError(kDomain, kNotGranted, notGrantedMessage("its window-management interface"));
  }
  model_->managementVersion = wl_proxy_get_version(reinterpret_cast<wl_proxy*>(model_->management));
  org_kde_plasma_window_management_add_listener(model_->management, &kManagementListener,
                                                model_.get());
  model_->desktops = static_cast<org_kde_plasma_virtual_desktop_management*>(connection_->bind(
      org_kde_plasma_virtual_desktop_management_interface, kVirtualDesktopVersion));
  if (model_->desktops != nullptr) {
    org_kde_plasma_virtual_desktop_management_add_listener(
        model_->desktops, &kDesktopManagementListener, model_.get());
  }
  uint32_t index = 0;
  for (const WaylandGlobal& g : connection_->globals(wl_output_interface.name)) {
    auto o = std::make_unique<Output>();
    o->output.index = index++;
    o->proxy = static_cast<wl_output*>(connection_->bind(g, wl_output_interface, kOutputVersion));
    wl_output_add_listener(o->proxy, &kOutputListener, o.get());
    model_->outputs.push_back(std::move(o));
  }
}

KdeWindowSource::~KdeWindowSource() {
  auto lock = connection_->lock();
  while (!model_->windows.empty()) forget(*model_, model_->windows.begin()->first);
  for (auto& [proxy, _] : model_->desktopStates) org_kde_plasma_virtual_desktop_destroy(proxy);
  if (model_->desktops != nullptr) {
    org_kde_plasma_virtual_desktop_management_destroy(model_->desktops);
  }
  for (auto& o : model_->outputs) {
    if (wl_output_get_version(o->proxy) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
      wl_output_release(o->proxy);
    } else {
      wl_output_destroy(o->proxy);
    }
  }
  // The protocol has no destructor for the manager: only our side goes.
  org_kde_plasma_window_management_destroy(model_->management);
  // Whatever was sent on the way out leaves before the connection closes.
  wl_display_flush(connection_->display());
}

void KdeWindowSource::refresh() {
  connection_->roundtrip();
  for (int i = 0; i < kMaxRefreshRoundtrips; ++i) {
    bool complete = true;
    for (const auto& [_, entry] : model_->windows) complete = complete && entry->window.complete;
    if (complete) return;
    connection_->roundtrip();
  }
}

std::vector<KwinWindow> KdeWindowSource::windows() {
  auto lock = connection_->lock();
  refresh();
  return modelWindows();
}

std::vector<KwinWindow> KdeWindowSource::modelWindows() const {
  std::vector<KwinWindow> all;
  for (const auto& [_, entry] : model_->windows) {
    if (entry->window.complete) all.push_back(entry->window);
  }
  std::vector<std::string> stacking = model_->stacking;
  if (stacking.empty() && !model_->stackingIds.empty()) {
    // KWin bound at a version without the uuid list: its ids stand in.
    for (const uint32_t id : model_->stackingIds) {
      for (KwinWindow& w : all) {
        if (w.id != id) continue;
        if (w.uuid.empty()) w.uuid = "id:" + std::to_string(id);
        stacking.push_back(w.uuid);
      }
    }
  }
  return topmostFirst(all, stacking);
}

std::optional<KwinWindow> KdeWindowSource::window(uint32_t id) {
  for (KwinWindow& w : windows()) {
    if (w.id == id) return w;
  }
  return std::nullopt;
}

std::vector<KwinOutput> KdeWindowSource::outputs() {
  auto lock = connection_->lock();
  connection_->roundtrip();
  return modelOutputs();
}

std::vector<KwinOutput> KdeWindowSource::modelOutputs() const {
  std::vector<KwinOutput> all;
  for (const auto& o : model_->outputs) all.push_back(o->output);
  return all;
}

std::optional<std::string> KdeWindowSource::currentDesktop() {
  auto lock = connection_->lock();
  return modelDesktop();
}

std::optional<std::string> KdeWindowSource::modelDesktop() const {
  for (const auto& [_, state] : model_->desktopStates) {
    if (state.second) return state.first;
  }
  return std::nullopt;
}

bool KdeWindowSource::activateWindow(uint32_t id) {
  auto lock = connection_->lock();
  refresh();
  org_kde_plasma_window* proxy = nullptr;
  for (const auto& [p, entry] : model_->windows) {
    if (entry->window.id == id) proxy = p;
  }
  if (proxy == nullptr) return false;
  org_kde_plasma_window_set_state(proxy, kStateActive, kStateActive);
  const auto deadline = std::chrono::steady_clock::now() + kActivationTimeout;
  for (;;) {
    connection_->roundtrip();
    const auto found = model_->windows.find(proxy);
    if (found == model_->windows.end()) return false;
    if ((found->second->window.state & kStateActive) != 0) return true;
    // KWin may refuse (the window went away meanwhile, or cannot take
    // focus): the action goes on, as on the other desktops.
    if (std::chrono::steady_clock::now() > deadline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ShareableContent KdeWindowSource::shareableContent(bool excludingDesktopWindows,
                                                   bool onScreenWindowsOnly) {
  auto lock = connection_->lock();
  refresh();
  return shareableContentFrom(
      modelWindows(), modelOutputs(), modelDesktop(),
      [this](const std::string& appId) { return model_->nameOfApplication(appId); },
      excludingDesktopWindows, onScreenWindowsOnly);
}

std::optional<std::vector<WindowServerEntry>> KdeWindowSource::onScreenWindowList() {
  try {
    auto lock = connection_->lock();
    refresh();
    return windowServerEntriesFrom(
        modelWindows(), modelDesktop(),
        [this](const std::string& appId) { return model_->nameOfApplication(appId); });
  } catch (const PlatformError&) {
    return std::nullopt;
  }
}

void KdeWindowSource::ensureReachable() {
  auto lock = connection_->lock();
  connection_->roundtrip();
}

std::optional<DisplayMode> KdeWindowSource::currentMode(uint32_t displayID) {
  try {
    for (const KwinOutput& o : outputs()) {
      if (displayIdFor(o) == displayID) {
        return DisplayMode{o.geometry.width, o.geometry.width * o.scale};
      }
    }
  } catch (const PlatformError&) {
  }
  return std::nullopt;
}

uint32_t KdeWindowSource::mainDisplayID() {
  try {
    const std::vector<KwinOutput> all = outputs();
    if (!all.empty()) return displayIdFor(all.front());
  } catch (const PlatformError&) {
  }
  return 0;
}

}  // namespace orvex::kde
