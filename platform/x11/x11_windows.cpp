#include "platform/x11/x11_windows.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_set>

#include "common/unicode_text.h"
#include "platform/platform_error.h"
#include "platform/x11/x11_connection.h"

namespace orvex::x11 {

// Atoms interned once per connection, and what the server offers.
struct WindowAtoms {
  xcb_atom_t supportingWmCheck = XCB_NONE;
  xcb_atom_t clientListStacking = XCB_NONE;
  xcb_atom_t clientList = XCB_NONE;
  xcb_atom_t currentDesktop = XCB_NONE;
  xcb_atom_t netWmName = XCB_NONE;
  xcb_atom_t utf8String = XCB_NONE;
  xcb_atom_t compoundText = XCB_NONE;
  xcb_atom_t netWmPid = XCB_NONE;
  xcb_atom_t frameExtents = XCB_NONE;
  xcb_atom_t wmDesktop = XCB_NONE;
  xcb_atom_t windowType = XCB_NONE;
  xcb_atom_t screenName = XCB_NONE;
  // _NET_WM_WINDOW_TYPE_* and the layer each stands for.
  std::vector<std::pair<xcb_atom_t, int64_t>> typeLayers;
  bool hasMonitors = false;  // RandR 1.5 or later
  bool hasResource = false;  // X-Resource 1.2 or later (client ids)
};

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

// The reply of a request, or null when the request failed (the window is
// gone, the extension misbehaves) or the connection broke. Errors arrive
// here rather than at Xlib's handler because a place for them is given.
template <typename Reply, typename Cookie>
XcbPtr<Reply> takeReply(xcb_connection_t* c,
                        Reply* (*fetch)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                        Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  XcbPtr<Reply> reply(fetch(c, cookie, &error));
  std::free(error);
  return reply;
}

constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
constexpr uint32_t kMaxTextLongs = 16384;  // 64 KiB of title or class text
constexpr uint32_t kMaxClientLongs = 1 << 16;
constexpr int kMaxFrameDepth = 8;  // window-manager nesting levels walked up to the root

WindowAtoms internAtoms(xcb_connection_t* c) {
  WindowAtoms atoms;
  struct Name {
    const char* text;
    xcb_atom_t* target;
    int64_t layer;  // for window types
  };
  std::vector<xcb_atom_t> typeAtoms(14, XCB_NONE);
  std::vector<Name> names = {
      {"_NET_SUPPORTING_WM_CHECK", &atoms.supportingWmCheck, 0},
      {"_NET_CLIENT_LIST_STACKING", &atoms.clientListStacking, 0},
      {"_NET_CLIENT_LIST", &atoms.clientList, 0},
      {"_NET_CURRENT_DESKTOP", &atoms.currentDesktop, 0},
      {"_NET_WM_NAME", &atoms.netWmName, 0},
      {"UTF8_STRING", &atoms.utf8String, 0},
      {"COMPOUND_TEXT", &atoms.compoundText, 0},
      {"_NET_WM_PID", &atoms.netWmPid, 0},
      {"_NET_FRAME_EXTENTS", &atoms.frameExtents, 0},
      {"_NET_WM_DESKTOP", &atoms.wmDesktop, 0},
      {"_NET_WM_WINDOW_TYPE", &atoms.windowType, 0},
      {"screen", &atoms.screenName, 0},
      {"_NET_WM_WINDOW_TYPE_DESKTOP", &typeAtoms[0], kDesktopLayer},
      {"_NET_WM_WINDOW_TYPE_DOCK", &typeAtoms[1], kDockLayer},
      {"_NET_WM_WINDOW_TYPE_TOOLBAR", &typeAtoms[2], kPanelLayer},
      {"_NET_WM_WINDOW_TYPE_MENU", &typeAtoms[3], kPanelLayer},
      {"_NET_WM_WINDOW_TYPE_UTILITY", &typeAtoms[4], kPanelLayer},
      {"_NET_WM_WINDOW_TYPE_SPLASH", &typeAtoms[5], kNotificationLayer},
      {"_NET_WM_WINDOW_TYPE_DIALOG", &typeAtoms[6], 0},
      {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", &typeAtoms[7], kPopUpLayer},
      {"_NET_WM_WINDOW_TYPE_POPUP_MENU", &typeAtoms[8], kPopUpLayer},
      {"_NET_WM_WINDOW_TYPE_TOOLTIP", &typeAtoms[9], kTooltipLayer},
      {"_NET_WM_WINDOW_TYPE_NOTIFICATION", &typeAtoms[10], kNotificationLayer},
      {"_NET_WM_WINDOW_TYPE_COMBO", &typeAtoms[11], kPopUpLayer},
      {"_NET_WM_WINDOW_TYPE_DND", &typeAtoms[12], kTooltipLayer},
      {"_NET_WM_WINDOW_TYPE_NORMAL", &typeAtoms[13], 0},
  };
  // All requests go out before the first reply is awaited: one round trip.
  std::vector<xcb_intern_atom_cookie_t> cookies;
  for (const Name& name : names) {
    cookies.push_back(
        xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name.text)), name.text));
  }
  xcb_prefetch_extension_data(c, &xcb_randr_id);
  xcb_prefetch_extension_data(c, &xcb_res_id);
  for (size_t i = 0; i < names.size(); ++i) {
    auto reply = takeReply(c, xcb_intern_atom_reply, cookies[i]);
    *names[i].target = reply ? reply->atom : XCB_NONE;
    if (names[i].target >= typeAtoms.data() &&
        names[i].target < typeAtoms.data() + typeAtoms.size()) {
      atoms.typeLayers.emplace_back(*names[i].target, names[i].layer);
    }
  }

  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
  std::optional<xcb_randr_query_version_cookie_t> randrVersion;
  std::optional<xcb_res_query_version_cookie_t> resVersion;
  if (randr != nullptr && randr->present) randrVersion = xcb_randr_query_version(c, 1, 6);
  if (res != nullptr && res->present) resVersion = xcb_res_query_version(c, 1, 2);
  if (randrVersion) {
    auto reply = takeReply(c, xcb_randr_query_version_reply, *randrVersion);
    atoms.hasMonitors = reply && (reply->major_version > 1 ||
                                  (reply->major_version == 1 && reply->minor_version >= 5));
  }
  if (resVersion) {
    auto reply = takeReply(c, xcb_res_query_version_reply, *resVersion);
    atoms.hasResource = reply && (reply->server_major > 1 ||
                                  (reply->server_major == 1 && reply->server_minor >= 2));
  }
  return atoms;
}

struct Property {
  xcb_atom_t type = XCB_NONE;
  uint8_t format = 0;
  std::string bytes;  // the raw value

  std::vector<uint32_t> longs() const {
    std::vector<uint32_t> values;
    if (format != 32) return values;
    values.resize(bytes.size() / 4);
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
  }
};

xcb_get_property_cookie_t askProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                      xcb_atom_t type, uint32_t longs) {
  return xcb_get_property(c, 0, window, name, type, 0, longs);
}

// Absent when the window has no such property (or no longer exists).
std::optional<Property> takeProperty(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  auto reply = takeReply(c, xcb_get_property_reply, cookie);
  if (!reply || reply->type == XCB_NONE) return std::nullopt;
  Property property;
  property.type = reply->type;
  property.format = reply->format;
  int length = xcb_get_property_value_length(reply.get());
  property.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply.get())),
                        static_cast<size_t>(length));
  return property;
}

std::optional<uint32_t> firstLong(const std::optional<Property>& property) {
  if (!property) return std::nullopt;
  auto values = property->longs();
  if (values.empty()) return std::nullopt;
  return values.front();
}

// What the server says about one window, before interpretation.
struct WindowFacts {
  xcb_window_t id = 0;
  uint8_t mapState = XCB_MAP_STATE_UNMAPPED;
  bool overrideRedirect = false;
  bool inputOnly = false;
  int32_t rootX = 0;  // the window's inner origin in root coordinates
  int32_t rootY = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t borderWidth = 0;
  std::optional<Property> netWmName;
  std::optional<Property> wmName;
  std::optional<uint32_t> netWmPid;
  std::optional<uint32_t> clientPid;  // X-Resource
  std::optional<Property> wmClass;
  std::optional<std::vector<uint32_t>> frameExtents;  // left, right, top, bottom
  std::optional<uint32_t> desktop;
  std::vector<uint32_t> windowTypes;
  std::optional<Rect> ancestorFrame;  // the window manager's frame window, outer rectangle
};

struct WindowCookies {
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t position;
  xcb_get_property_cookie_t netWmName, wmName, netWmPid, wmClass, frameExtents, desktop, types;
  std::optional<xcb_res_query_client_ids_cookie_t> clientIds;
};

WindowCookies askWindow(xcb_connection_t* c, xcb_window_t root, const WindowAtoms& atoms,
                        xcb_window_t window) {
  WindowCookies k;
  k.attributes = xcb_get_window_attributes(c, window);
  k.geometry = xcb_get_geometry(c, window);
  k.position = xcb_translate_coordinates(c, window, root, 0, 0);
  k.netWmName = askProperty(c, window, atoms.netWmName, XCB_GET_PROPERTY_TYPE_ANY, kMaxTextLongs);
  k.wmName = askProperty(c, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kMaxTextLongs);
  k.netWmPid = askProperty(c, window, atoms.netWmPid, XCB_ATOM_CARDINAL, 1);
  k.wmClass = askProperty(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kMaxTextLongs);
  k.frameExtents = askProperty(c, window, atoms.frameExtents, XCB_ATOM_CARDINAL, 4);
  k.desktop = askProperty(c, window, atoms.wmDesktop, XCB_ATOM_CARDINAL, 1);
  k.types = askProperty(c, window, atoms.windowType, XCB_ATOM_ATOM, 32);
  if (atoms.hasResource) {
    // Asked for every window rather than only those without _NET_WM_PID:
    // the answer rides along in the same round trip.
    xcb_res_client_id_spec_t client{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    k.clientIds = xcb_res_query_client_ids(c, 1, &client);
  }
  return k;
}

std::optional<uint32_t> takeClientPid(xcb_connection_t* c,
                                      xcb_res_query_client_ids_cookie_t cookie) {
  auto reply = takeReply(c, xcb_res_query_client_ids_reply, cookie);
  if (!reply) return std::nullopt;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
       xcb_res_client_id_value_next(&it)) {
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
        it.data->length >= 4) {
      return *xcb_res_client_id_value_value(it.data);
    }
  }
  return std::nullopt;
}

// Collects every reply. Returns nothing when the window is gone (or was
// never a window).
std::optional<WindowFacts> takeWindow(xcb_connection_t* c, xcb_window_t window, WindowCookies& k) {
  // Every reply is taken, also after a failure, so none is left queued.
  auto attributes = takeReply(c, xcb_get_window_attributes_reply, k.attributes);
  auto geometry = takeReply(c, xcb_get_geometry_reply, k.geometry);
  auto position = takeReply(c, xcb_translate_coordinates_reply, k.position);
  WindowFacts facts;
  facts.id = window;
  facts.netWmName = takeProperty(c, k.netWmName);
  facts.wmName = takeProperty(c, k.wmName);
  facts.netWmPid = firstLong(takeProperty(c, k.netWmPid));
  facts.wmClass = takeProperty(c, k.wmClass);
  if (auto extents = takeProperty(c, k.frameExtents)) {
    auto values = extents->longs();
    if (values.size() == 4) facts.frameExtents = values;
  }
  facts.desktop = firstLong(takeProperty(c, k.desktop));
  if (auto types = takeProperty(c, k.types)) facts.windowTypes = types->longs();
  if (k.clientIds) facts.clientPid = takeClientPid(c, *k.clientIds);
  if (!attributes || !geometry || !position) return std::nullopt;
  facts.mapState = attributes->map_state;
  facts.overrideRedirect = attributes->override_redirect != 0;
  facts.inputOnly = attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
  facts.rootX = position->dst_x;
  facts.rootY = position->dst_y;
  facts.width = geometry->width;
  facts.height = geometry->height;
  facts.borderWidth = geometry->border_width;
  return facts;
}

std::vector<WindowFacts> readWindows(xcb_connection_t* c, xcb_window_t root,
                                     const WindowAtoms& atoms,
                                     const std::vector<xcb_window_t>& ids) {
  std::vector<WindowCookies> cookies;
  cookies.reserve(ids.size());
  for (xcb_window_t id : ids) cookies.push_back(askWindow(c, root, atoms, id));
  std::vector<WindowFacts> windows;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (auto facts = takeWindow(c, ids[i], cookies[i])) windows.push_back(std::move(*facts));
  }
  return windows;
}

// For windows whose window manager publishes no frame extents: the frame is
// the ancestor that is a child of the root. Walks up one level per round
// trip for all such windows together.
void findFrameWindows(xcb_connection_t* c, xcb_window_t root, std::vector<WindowFacts*> pending) {
  std::vector<xcb_window_t> current;
  for (WindowFacts* w : pending) current.push_back(w->id);
  for (int depth = 0; depth < kMaxFrameDepth && !pending.empty(); ++depth) {
    std::vector<xcb_query_tree_cookie_t> trees;
    for (xcb_window_t w : current) trees.push_back(xcb_query_tree(c, w));
    std::vector<WindowFacts*> nextPending;
    std::vector<xcb_window_t> next;
    std::vector<std::pair<WindowFacts*, xcb_get_geometry_cookie_t>> frames;
    for (size_t i = 0; i < pending.size(); ++i) {
      auto tree = takeReply(c, xcb_query_tree_reply, trees[i]);
      if (!tree) continue;  // gone: keep the window's own rectangle
      if (tree->parent == root) {
        if (current[i] != pending[i]->id)
          frames.emplace_back(pending[i], xcb_get_geometry(c, current[i]));
      } else if (tree->parent != XCB_NONE) {
        nextPending.push_back(pending[i]);
        next.push_back(tree->parent);
      }
    }
    for (auto& [window, cookie] : frames) {
      if (auto g = takeReply(c, xcb_get_geometry_reply, cookie)) {
        window->ancestorFrame = Rect{static_cast<double>(g->x), static_cast<double>(g->y),
                                     static_cast<double>(g->width + 2 * g->border_width),
                                     static_cast<double>(g->height + 2 * g->border_width)};
      }
    }
    pending = std::move(nextPending);
    current = std::move(next);
  }
}

// The interpreted window, common to the snapshot and the window-server list.
struct WindowInfo {
  uint32_t id = 0;
  Rect frame;
  std::optional<std::string> title;
  std::optional<int32_t> pid;
  std::optional<std::string> appName;
  std::string bundleIdentifier;
  int64_t layer = 0;
  bool onScreen = false;
};

std::string decodeCompoundText(Display* display, const Property& property) {
  XTextProperty text;
  text.value = reinterpret_cast<unsigned char*>(const_cast<char*>(property.bytes.data()));
  text.encoding = property.type;
  text.format = property.format;
  text.nitems = property.bytes.size();
  char** list = nullptr;
  int count = 0;
  int status = Xutf8TextPropertyToTextList(display, &text, &list, &count);
  if (status < Success || list == nullptr) return sanitizedUtf8(property.bytes);
  std::string joined;
  for (int i = 0; i < count; ++i) {
    if (i > 0) joined += ' ';
    joined += list[i];
  }
  XFreeStringList(list);
  return sanitizedUtf8(joined);
}

std::optional<std::string> decodeTitle(Display* display, const WindowAtoms& atoms,
                                       const WindowFacts& w) {
  if (w.netWmName && w.netWmName->format == 8 && !w.netWmName->bytes.empty()) {
    return sanitizedUtf8(w.netWmName->bytes);
  }
  if (w.wmName && w.wmName->format == 8) {
    if (w.wmName->type == XCB_ATOM_STRING) return latin1ToUtf8(w.wmName->bytes);
    if (w.wmName->type == atoms.compoundText) return decodeCompoundText(display, *w.wmName);
    return sanitizedUtf8(w.wmName->bytes);
  }
  if (w.netWmName) return std::string();
  return std::nullopt;
}

// WM_CLASS holds the instance and the class, each ended by a NUL.
std::pair<std::string, std::string> splitClass(const Property& property) {
  const std::string& bytes = property.bytes;
  size_t first = bytes.find('\0');
  std::string instance = bytes.substr(0, first);
  std::string className;
  if (first != std::string::npos) {
    size_t second = bytes.find('\0', first + 1);
    className = bytes.substr(first + 1,
                             second == std::string::npos ? std::string::npos : second - first - 1);
  }
  return {latin1ToUtf8(instance), latin1ToUtf8(className)};
}

std::optional<std::string> processName(int32_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!comm || !std::getline(comm, name) || name.empty()) return std::nullopt;
  return sanitizedUtf8(name);
}

int64_t layerFor(const WindowAtoms& atoms, const std::vector<uint32_t>& types) {
  // The list is in order of preference; the first type known here decides.
  for (uint32_t type : types) {
    for (const auto& [atom, layer] : atoms.typeLayers) {
      if (atom != XCB_NONE && atom == type) return layer;
    }
  }
  return 0;
}

Rect outerFrame(const WindowFacts& w) {
  double border = w.borderWidth;
  Rect r{w.rootX - border, w.rootY - border, w.width + 2 * border, w.height + 2 * border};
  if (w.frameExtents) {
    const auto& e = *w.frameExtents;  // left, right, top, bottom
    r.x -= e[0];
    r.y -= e[2];
    r.width += static_cast<double>(e[0]) + e[1];
    r.height += static_cast<double>(e[2]) + e[3];
  } else if (w.ancestorFrame) {
    r = *w.ancestorFrame;
  }
  return r;
}

WindowInfo interpret(Display* display, const WindowAtoms& atoms, const WindowFacts& w,
                     std::optional<uint32_t> currentDesktop) {
  WindowInfo info;
  info.id = w.id;
  info.frame = outerFrame(w);
  info.title = decodeTitle(display, atoms, w);
  std::optional<uint32_t> pid = w.netWmPid;
  if (!pid || *pid == 0 || *pid > 0x7FFFFFFF) pid = w.clientPid;
  if (pid && *pid != 0 && *pid <= 0x7FFFFFFF) info.pid = static_cast<int32_t>(*pid);
  if (w.wmClass) {
    auto [instance, className] = splitClass(*w.wmClass);
    info.bundleIdentifier = instance;
    if (!className.empty()) info.appName = className;
  }
  if (!info.appName && info.pid) info.appName = processName(*info.pid);
  info.layer = layerFor(atoms, w.windowTypes);
  bool onCurrentDesktop =
      !w.desktop || !currentDesktop || *w.desktop == kAllDesktops || *w.desktop == *currentDesktop;
  info.onScreen = w.mapState == XCB_MAP_STATE_VIEWABLE && onCurrentDesktop;
  return info;
}

struct Monitor {
  uint32_t name = 0;
  Rect frame;
  bool primary = false;
};

struct Scan {
  std::vector<WindowInfo> windows;  // topmost first
  std::vector<Monitor> monitors;    // main display first
};

std::vector<xcb_window_t> topmostFirst(const Property& list) {
  std::vector<uint32_t> ids = list.longs();
  return {ids.rbegin(), ids.rend()};
}

struct MonitorCookies {
  std::optional<xcb_randr_get_monitors_cookie_t> monitors;
  xcb_get_geometry_cookie_t rootGeometry;
};

MonitorCookies askMonitors(xcb_connection_t* c, xcb_window_t root, const WindowAtoms& atoms) {
  MonitorCookies k;
  if (atoms.hasMonitors) k.monitors = xcb_randr_get_monitors(c, root, 1);
  k.rootGeometry = xcb_get_geometry(c, root);
  return k;
}

// The main display first.
std::vector<Monitor> takeMonitors(xcb_connection_t* c, const WindowAtoms& atoms,
                                  MonitorCookies& k) {
  std::vector<Monitor> monitors;
  if (k.monitors) {
    if (auto reply = takeReply(c, xcb_randr_get_monitors_reply, *k.monitors)) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
           xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        monitors.push_back({m->name,
                            Rect{static_cast<double>(m->x), static_cast<double>(m->y),
                                 static_cast<double>(m->width), static_cast<double>(m->height)},
                            m->primary != 0});
      }
    }
  }
  auto geometry = takeReply(c, xcb_get_geometry_reply, k.rootGeometry);
  if (monitors.empty() && geometry) {
    monitors.push_back(
        {atoms.screenName,
         Rect{0, 0, static_cast<double>(geometry->width), static_cast<double>(geometry->height)},
         true});
  }
  auto primary =
      std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
  if (primary != monitors.end()) std::rotate(monitors.begin(), primary, primary + 1);
  return monitors;
}

void checkConnection(xcb_connection_t* c) {
  if (xcb_connection_has_error(c) != 0) {
    throw PlatformError("X11", 3, "lost the connection to the X display");
  }
}

// Reads the windows (and, when asked, the monitors) in a fixed number of
// round trips, whatever the number of windows.
Scan scan(X11Connection& connection, const WindowAtoms& atoms, bool withMonitors) {
  Display* display = connection.display();
  xcb_connection_t* c = XGetXCBConnection(display);
  xcb_window_t root = static_cast<xcb_window_t>(connection.root());
  X11ErrorTrap trap(display);  // anything that still reaches Xlib is caught, never fatal

  auto wmCheckCookie = askProperty(c, root, atoms.supportingWmCheck, XCB_ATOM_WINDOW, 1);
  auto stackingCookie =
      askProperty(c, root, atoms.clientListStacking, XCB_ATOM_WINDOW, kMaxClientLongs);
  auto clientsCookie = askProperty(c, root, atoms.clientList, XCB_ATOM_WINDOW, kMaxClientLongs);
  auto desktopCookie = askProperty(c, root, atoms.currentDesktop, XCB_ATOM_CARDINAL, 1);
  auto treeCookie = xcb_query_tree(c, root);
  std::optional<MonitorCookies> monitorCookies;
  if (withMonitors) monitorCookies = askMonitors(c, root, atoms);

  auto wmCheck = firstLong(takeProperty(c, wmCheckCookie));
  // A window manager without the stacking list still lists its clients,
  // in the order they were mapped (the most recent last, as if on top).
  auto stacking = takeProperty(c, stackingCookie);
  auto clients = takeProperty(c, clientsCookie);
  if (!stacking || stacking->type != XCB_ATOM_WINDOW) stacking = std::move(clients);
  auto currentDesktop = firstLong(takeProperty(c, desktopCookie));
  auto tree = takeReply(c, xcb_query_tree_reply, treeCookie);
  Scan result;
  if (monitorCookies) result.monitors = takeMonitors(c, atoms, *monitorCookies);
  checkConnection(c);

  std::vector<WindowFacts> windows;
  bool managed = false;
  if (wmCheck && stacking && stacking->type == XCB_ATOM_WINDOW) {
    // The client list counts only while the window manager that wrote it is
    // alive: its check window names itself. Asked together with the
    // windows, and the windows are dropped if it is not.
    auto selfCheck = askProperty(c, *wmCheck, atoms.supportingWmCheck, XCB_ATOM_WINDOW, 1);
    windows = readWindows(c, root, atoms, topmostFirst(*stacking));
    managed = firstLong(takeProperty(c, selfCheck)) == wmCheck;
  }
  if (!managed) {
    std::vector<xcb_window_t> children;
    if (tree) {
      xcb_window_t* ids = xcb_query_tree_children(tree.get());
      children.assign(ids, ids + xcb_query_tree_children_length(tree.get()));
    }
    windows = readWindows(c, root, atoms, {children.rbegin(), children.rend()});
    std::erase_if(windows, [](const WindowFacts& w) {
      return w.mapState == XCB_MAP_STATE_UNMAPPED || w.overrideRedirect || w.inputOnly;
    });
  } else {
    std::vector<WindowFacts*> unframed;
    for (WindowFacts& w : windows) {
      if (!w.frameExtents) unframed.push_back(&w);
    }
    if (!unframed.empty()) findFrameWindows(c, root, unframed);
  }
  checkConnection(c);
  for (const WindowFacts& w : windows) {
    result.windows.push_back(interpret(display, atoms, w, currentDesktop));
  }
  return result;
}

std::vector<Monitor> readMonitors(X11Connection& connection, const WindowAtoms& atoms) {
  X11ErrorTrap trap(connection.display());
  xcb_connection_t* c = XGetXCBConnection(connection.display());
  auto cookies = askMonitors(c, static_cast<xcb_window_t>(connection.root()), atoms);
  auto monitors = takeMonitors(c, atoms, cookies);
  checkConnection(c);
  return monitors;
}

}  // namespace

X11WindowSource::X11WindowSource() = default;
X11WindowSource::~X11WindowSource() = default;

void X11WindowSource::connect() {
  // A server that went away is tried afresh on the next call.
  if (connection_ && connection_->lost()) connection_.reset();
  if (connection_) return;
  auto connection = X11Connection::open();
  atoms_ = std::make_unique<WindowAtoms>(internAtoms(XGetXCBConnection(connection->display())));
  connection_ = std::move(connection);
}

ShareableContent X11WindowSource::shareableContent(bool excludingDesktopWindows,
                                                   bool onScreenWindowsOnly) {
  std::lock_guard lock(mutex_);
  connect();
  Scan found = scan(*connection_, *atoms_, true);
  ShareableContent content;
  for (const Monitor& m : found.monitors) content.displays.push_back({m.name, m.frame});
  std::unordered_set<int32_t> listed;
  for (const WindowInfo& w : found.windows) {
    if (excludingDesktopWindows && w.layer < 0) continue;
    if (onScreenWindowsOnly && !w.onScreen) continue;
    CaptureWindow window;
    window.windowID = w.id;
    window.frame = w.frame;
    window.title = w.title;
    window.windowLayer = w.layer;
    window.isOnScreen = w.onScreen;
    if (w.pid) {
      RunningApplication app{*w.pid, w.appName.value_or(""), w.bundleIdentifier};
      window.owningApplication = app;
      if (listed.insert(*w.pid).second) content.applications.push_back(app);
    }
    content.windows.push_back(std::move(window));
  }
  return content;
}

std::optional<std::vector<WindowServerEntry>> X11WindowSource::onScreenWindowList() {
  std::lock_guard lock(mutex_);
  try {
    connect();
    Scan found = scan(*connection_, *atoms_, false);
    std::vector<WindowServerEntry> entries;
    for (const WindowInfo& w : found.windows) {
      if (!w.onScreen || w.layer < 0) continue;
      WindowServerEntry entry;
      entry.number = w.id;
      entry.ownerPID = w.pid;
      entry.ownerName = w.appName;
      entry.name = w.title;
      entry.bounds = WindowServerBounds{w.frame.x, w.frame.y, w.frame.width, w.frame.height};
      entries.push_back(std::move(entry));
    }
    return entries;
  } catch (const PlatformError&) {
    return std::nullopt;
  }
}

void X11WindowSource::ensureReachable() {
  std::lock_guard lock(mutex_);
  connect();
}

std::optional<DisplayMode> X11WindowSource::currentMode(uint32_t displayID) {
  std::lock_guard lock(mutex_);
  try {
    connect();
    for (const Monitor& m : readMonitors(*connection_, *atoms_)) {
      if (m.name == displayID) return DisplayMode{m.frame.width, m.frame.width};
    }
  } catch (const PlatformError&) {
  }
  return std::nullopt;
}

uint32_t X11WindowSource::mainDisplayID() {
  std::lock_guard lock(mutex_);
  try {
    connect();
    auto monitors = readMonitors(*connection_, *atoms_);
    if (!monitors.empty()) return monitors.front().name;
  } catch (const PlatformError&) {
  }
  return 0;
}

}  // namespace orvex::x11
