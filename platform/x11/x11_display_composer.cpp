#include "platform/x11/x11_display_composer.h"

#include <xcb/composite.h>
#include <xcb/res.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace orvex::x11 {

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// A client's window lies at most this deep below its window manager's frame
// (openbox: frame, then client; others add a wrapper or two).
constexpr int kClientSearchDepth = 3;
// Windows looked at per level of that search: a frame holds a handful.
constexpr size_t kClientSearchWidth = 64;
// Longer than a compositing manager takes to repaint, fades included.
constexpr auto kCompositorLag = std::chrono::seconds(1);

PixelRect outerRect(int x, int y, int width, int height, int border) {
  return {x, y, width + 2 * border, height + 2 * border};
}

std::optional<PixelRect> intersection(const PixelRect& a, const PixelRect& b) {
  const int x0 = std::max(a.x, b.x);
  const int y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.width, b.x + b.width);
  const int y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

xcb_atom_t internAtom(xcb_connection_t* c, xcb_intern_atom_cookie_t cookie) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
  return reply ? reply->atom : XCB_NONE;
}

xcb_intern_atom_cookie_t askAtom(xcb_connection_t* c, const std::string& name) {
  return xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str());
}

// The screen number of a root window.
int screenOf(xcb_connection_t* c, xcb_window_t root) {
  int number = 0;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0;
       xcb_screen_next(&it), ++number) {
    if (it.data->root == root) return number;
  }
  return 0;
}

}  // namespace

X11DisplayComposer::X11DisplayComposer(xcb_connection_t* connection, xcb_window_t root,
                                       WindowExclusion exclusion)
    : c_(connection), root_(root), exclusion_(std::move(exclusion)) {}

X11DisplayComposer::~X11DisplayComposer() {
  // The server frees all of this with the connection too; a stream that
  // stops but keeps its connection must not keep the screen redirected.
  for (auto& [window, pixels] : pixels_) {
    releasePixmap(pixels);
    if (pixels.damage != XCB_NONE) xcb_damage_destroy(c_, pixels.damage);
  }
  freeBackground();
  if (rootPicture_ != XCB_NONE) xcb_render_free_picture(c_, rootPicture_);
  if (outputPicture_ != XCB_NONE) xcb_render_free_picture(c_, outputPicture_);
  if (output_ != XCB_NONE) xcb_free_pixmap(c_, output_);
  if (redirected_) {
    xcb_composite_unredirect_subwindows(c_, root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  }
  if (started_) {
    const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &none);
  }
  xcb_flush(c_);
}

std::optional<std::string> X11DisplayComposer::start() {
  const xcb_query_extension_reply_t* render = xcb_get_extension_data(c_, &xcb_render_id);
  if (render == nullptr || !render->present) {
    return "the X server lacks the RENDER extension, which leaving windows out of a display "
           "capture needs";
  }
  Reply<xcb_render_query_version_reply_t> renderVersion(
      xcb_render_query_version_reply(c_, xcb_render_query_version(c_, 0, 11), nullptr));
  if (!renderVersion) return "the X server's RENDER extension did not answer";
  const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c_, &xcb_damage_id);
  if (damage == nullptr || !damage->present) return "the X server lacks the DAMAGE extension";
  damageEventBase_ = damage->first_event;

  // XFixes tells when a compositing manager comes or goes; X-Resource knows
  // the process of a window whose client does not say. Both are optional.
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c_, &xcb_xfixes_id);
  if (xfixes != nullptr && xfixes->present) {
    Reply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 5, 0), nullptr));
    if (version) xfixesEventBase_ = xfixes->first_event;
  }
  const xcb_query_extension_reply_t* res = xcb_get_extension_data(c_, &xcb_res_id);
  if (res != nullptr && res->present) {
    Reply<xcb_res_query_version_reply_t> version(
        xcb_res_query_version_reply(c_, xcb_res_query_version(c_, 1, 2), nullptr));
    hasResource_ = version && (version->server_major > 1 ||
                               (version->server_major == 1 && version->server_minor >= 2));
  }

  const int screen = screenOf(c_, root_);
  auto wmState = askAtom(c_, "WM_STATE");
  auto netWmPid = askAtom(c_, "_NET_WM_PID");
  auto rootPixmap = askAtom(c_, "_XROOTPMAP_ID");
  auto esetroot = askAtom(c_, "ESETROOT_PMAP_ID");
  auto clientList = askAtom(c_, "_NET_CLIENT_LIST");
  auto compositor = askAtom(c_, "_NET_WM_CM_S" + std::to_string(screen));
  atoms_.wmState = internAtom(c_, wmState);
  atoms_.netWmPid = internAtom(c_, netWmPid);
  atoms_.rootPixmap = internAtom(c_, rootPixmap);
  atoms_.esetrootPixmap = internAtom(c_, esetroot);
  atoms_.clientList = internAtom(c_, clientList);
  atoms_.compositorSelection = internAtom(c_, compositor);

  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c_)); it.rem > 0; xcb_screen_next(&it)) {
    if (it.data->root == root_) {
      rootDepth_ = it.data->root_depth;
      rootVisual_ = it.data->root_visual;
    }
  }
  readPictureFormats();
  auto rootFormat = visualFormats_.find(rootVisual_);
  if (rootFormat == visualFormats_.end())
    return "the X server has no picture format for the screen";
  rootFormat_ = rootFormat->second;

  // Listen before reading the stack, so that no change falls in between.
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  Reply<xcb_generic_error_t> error(xcb_request_check(
      c_, xcb_change_window_attributes_checked(c_, root_, XCB_CW_EVENT_MASK, &mask)));
  if (error) return "cannot follow the windows of the screen";
  started_ = true;
  error.reset(xcb_request_check(
      c_, xcb_composite_redirect_subwindows_checked(c_, root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
  if (error) return "cannot keep the windows' own pixels (Composite redirection was refused)";
  redirected_ = true;

  rootPicture_ = xcb_generate_id(c_);
  const uint32_t includeInferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
  xcb_render_create_picture(c_, rootPicture_, root_, rootFormat_, XCB_RENDER_CP_SUBWINDOW_MODE,
                            &includeInferiors);

  if (atoms_.compositorSelection != XCB_NONE) {
    if (xfixesEventBase_) {
      xcb_xfixes_select_selection_input(
          c_, root_, atoms_.compositorSelection,
          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }
    Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        c_, xcb_get_selection_owner(c_, atoms_.compositorSelection), nullptr));
    compositorRuns_ = owner && owner->owner != XCB_NONE;
  }
  readStack();
  xcb_flush(c_);
  return std::nullopt;
}

void X11DisplayComposer::readPictureFormats() {
  Reply<xcb_render_query_pict_formats_reply_t> formats(
      xcb_render_query_pict_formats_reply(c_, xcb_render_query_pict_formats(c_), nullptr));
  if (!formats) return;
  for (auto it = xcb_render_query_pict_formats_formats_iterator(formats.get()); it.rem > 0;
       xcb_render_pictforminfo_next(&it)) {
    formatHasAlpha_[it.data->id] =
        it.data->type == XCB_RENDER_PICT_TYPE_DIRECT && it.data->direct.alpha_mask != 0;
  }
  for (auto screens = xcb_render_query_pict_formats_screens_iterator(formats.get());
       screens.rem > 0; xcb_render_pictscreen_next(&screens)) {
    for (auto depths = xcb_render_pictscreen_depths_iterator(screens.data); depths.rem > 0;
         xcb_render_pictdepth_next(&depths)) {
      for (auto visuals = xcb_render_pictdepth_visuals_iterator(depths.data); visuals.rem > 0;
           xcb_render_pictvisual_next(&visuals)) {
        visualFormats_[visuals.data->visual] = visuals.data->format;
      }
    }
  }
}

void X11DisplayComposer::readStack() {
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr));
  if (!tree) return;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  std::vector<xcb_get_geometry_cookie_t> geometries;
  std::vector<xcb_get_window_attributes_cookie_t> attributes;
  for (int i = 0; i < count; ++i) {
    geometries.push_back(xcb_get_geometry(c_, children[i]));
    attributes.push_back(xcb_get_window_attributes(c_, children[i]));
  }
  std::vector<StackedWindow> stack;  // the tree lists them bottom to top
  for (int i = 0; i < count; ++i) {
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_, geometries[i], nullptr));
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c_, attributes[i], nullptr));
    if (!g || !a) continue;  // gone meanwhile
    StackedWindow w;
    w.id = children[i];
    w.client = children[i];
    w.frame = outerRect(g->x, g->y, g->width, g->height, g->border_width);
    w.mapped = a->map_state == XCB_MAP_STATE_VIEWABLE;
    stack.push_back(w);
  }
  stack_.reset(std::move(stack));
  for (const StackedWindow& w : stack_.bottomToTop()) {
    if (w.mapped) attach(*stack_.find(w.id));
  }
}

// A window that became a child of the root without our seeing it created:
// reparented there, or created before we listened.
void X11DisplayComposer::addFromServer(xcb_window_t window) {
  auto gc = xcb_get_geometry(c_, window);
  auto ac = xcb_get_window_attributes(c_, window);
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_, gc, nullptr));
  Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c_, ac, nullptr));
  if (!g || !a) return;
  StackedWindow w;
  w.id = window;
  w.client = window;
  w.frame = outerRect(g->x, g->y, g->width, g->height, g->border_width);
  w.mapped = a->map_state == XCB_MAP_STATE_VIEWABLE;
  StackedWindow& added = stack_.add(w);
  if (added.mapped) attach(added);
}

// A mapped child: what it looks like, a damage object telling when it
// draws, its pixmap and its process.
void X11DisplayComposer::attach(StackedWindow& window) {
  auto gc = xcb_get_geometry(c_, window.id);
  auto ac = xcb_get_window_attributes(c_, window.id);
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_, gc, nullptr));
  Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c_, ac, nullptr));
  if (!g || !a) {
    window.drawable = false;
    return;
  }
  window.frame = outerRect(g->x, g->y, g->width, g->height, g->border_width);
  WindowPixels& pixels = pixels_[window.id];
  auto format = visualFormats_.find(a->visual);
  pixels.format = format == visualFormats_.end() ? XCB_NONE : format->second;
  window.drawable = a->_class != XCB_WINDOW_CLASS_INPUT_ONLY && pixels.format != XCB_NONE;
  window.hasAlpha = window.drawable && formatHasAlpha_[pixels.format];
  if (window.drawable && pixels.damage == XCB_NONE) {
    pixels.damage = xcb_generate_id(c_);
    xcb_damage_create(c_, pixels.damage, window.id, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  }
  nameWindowPixmap(window);
  resolveProcess(window);
}

void X11DisplayComposer::nameWindowPixmap(StackedWindow& window) {
  WindowPixels& pixels = pixels_[window.id];
  releasePixmap(pixels);
  if (!window.drawable || !window.mapped) return;
  // The pixmap stands for the window's storage until it is resized or
  // unmapped, border included. A window the server keeps no storage for (a
  // compositing manager's overlay window) has none and is not drawn.
  const xcb_pixmap_t pixmap = xcb_generate_id(c_);
  Reply<xcb_generic_error_t> error(
      xcb_request_check(c_, xcb_composite_name_window_pixmap_checked(c_, window.id, pixmap)));
  if (error) {
    window.drawable = false;
    return;
  }
  pixels.pixmap = pixmap;
  pixels.picture = xcb_generate_id(c_);
  xcb_render_create_picture(c_, pixels.picture, pixmap, pixels.format, 0, nullptr);
  pixels.damaged = true;
}

void X11DisplayComposer::releasePixmap(WindowPixels& pixels) {
  if (pixels.picture != XCB_NONE) xcb_render_free_picture(c_, pixels.picture);
  if (pixels.pixmap != XCB_NONE) xcb_free_pixmap(c_, pixels.pixmap);
  pixels.picture = XCB_NONE;
  pixels.pixmap = XCB_NONE;
}

// A window that is no child of the root any more. The server destroys a
// destroyed window's damage object itself.
void X11DisplayComposer::forget(xcb_window_t window, bool destroyed) {
  auto it = pixels_.find(window);
  if (it != pixels_.end()) {
    releasePixmap(it->second);
    if (!destroyed && it->second.damage != XCB_NONE) xcb_damage_destroy(c_, it->second.damage);
    pixels_.erase(it);
  }
  stack_.remove(window);
}

void X11DisplayComposer::resolveProcess(StackedWindow& window) {
  const std::optional<xcb_window_t> client = findClient(window.id);
  window.client = client.value_or(window.id);
  pixels_[window.id].clientFound = client.has_value();
  window.processID = processOf(window.client);
}

// The window carrying WM_STATE in the tree below a child of the root,
// breadth first: the child itself where no window manager runs, the
// application's window inside a frame.
std::optional<xcb_window_t> X11DisplayComposer::findClient(xcb_window_t window) {
  if (atoms_.wmState == XCB_NONE) return std::nullopt;
  std::vector<xcb_window_t> level = {window};
  for (int depth = 0; depth <= kClientSearchDepth && !level.empty(); ++depth) {
    std::vector<xcb_get_property_cookie_t> states;
    std::vector<xcb_query_tree_cookie_t> trees;
    for (xcb_window_t w : level) {
      states.push_back(xcb_get_property(c_, 0, w, atoms_.wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
      if (depth < kClientSearchDepth) trees.push_back(xcb_query_tree(c_, w));
    }
    std::optional<xcb_window_t> found;
    for (size_t i = 0; i < level.size(); ++i) {
      Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(c_, states[i], nullptr));
      if (!found && state && state->type != XCB_NONE) found = level[i];
    }
    std::vector<xcb_window_t> next;
    for (xcb_query_tree_cookie_t cookie : trees) {
      Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_, cookie, nullptr));
      if (!tree) continue;
      const xcb_window_t* children = xcb_query_tree_children(tree.get());
      const int count = xcb_query_tree_children_length(tree.get());
      // Topmost first: a frame's client is usually its last child.
      for (int i = count - 1; i >= 0 && next.size() < kClientSearchWidth; --i) {
        next.push_back(children[i]);
      }
    }
    if (found) return found;
    level = std::move(next);
  }
  return std::nullopt;
}

std::optional<int32_t> X11DisplayComposer::processOf(xcb_window_t client) {
  auto pidCookie = xcb_get_property(c_, 0, client, atoms_.netWmPid, XCB_ATOM_CARDINAL, 0, 1);
  std::optional<xcb_res_query_client_ids_cookie_t> idsCookie;
  if (hasResource_) {
    xcb_res_client_id_spec_t spec{client, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    idsCookie = xcb_res_query_client_ids(c_, 1, &spec);
  }
  std::optional<int32_t> pid;
  Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(c_, pidCookie, nullptr));
  if (property && property->type == XCB_ATOM_CARDINAL && property->format == 32 &&
      xcb_get_property_value_length(property.get()) == 4) {
    const uint32_t value = *static_cast<const uint32_t*>(xcb_get_property_value(property.get()));
    if (value != 0 && value <= 0x7FFFFFFF) pid = static_cast<int32_t>(value);
  }
  if (idsCookie) {
    Reply<xcb_res_query_client_ids_reply_t> ids(
        xcb_res_query_client_ids_reply(c_, *idsCookie, nullptr));
    if (!pid && ids) {
      for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem > 0;
           xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
            xcb_res_client_id_value_value_length(it.data) == 1) {
          const uint32_t value = *xcb_res_client_id_value_value(it.data);
          if (value != 0 && value <= 0x7FFFFFFF) pid = static_cast<int32_t>(value);
        }
      }
    }
  }
  return pid;
}

// A window manager maps its frame around a client and may mark the client
// with WM_STATE only afterwards; it lists the client once it manages it.
void X11DisplayComposer::resolveUnframedProcesses() {
  for (const StackedWindow& listed : stack_.bottomToTop()) {
    auto it = pixels_.find(listed.id);
    if (!listed.mapped || it == pixels_.end() || it->second.clientFound) continue;
    resolveProcess(*stack_.find(listed.id));
  }
}

void X11DisplayComposer::renameAll() {
  for (const StackedWindow& listed : stack_.bottomToTop()) {
    if (listed.mapped) attach(*stack_.find(listed.id));
  }
}

bool X11DisplayComposer::handleEvent(const xcb_generic_event_t& event) {
  const uint8_t type = event.response_type & 0x7f;
  if (type == damageEventBase_ + XCB_DAMAGE_NOTIFY) {
    const auto& e = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
    auto it = pixels_.find(e.drawable);
    if (it != pixels_.end()) {
      it->second.damaged = true;
      return true;
    }
    // The screen changes after the windows do (the server copies them there,
    // or a compositing manager paints): while composing, the windows' own
    // damage has said it already, and a second grab would repeat a picture.
    return !(composing_ && (wasOnArea_ || lingering(std::chrono::steady_clock::now())));
  }
  if (xfixesEventBase_ && type == *xfixesEventBase_ + XCB_XFIXES_SELECTION_NOTIFY) {
    const auto& e = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
    if (e.selection != atoms_.compositorSelection) return false;
    const bool runs =
        e.subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && e.owner != XCB_NONE;
    if (runs == compositorRuns_) return false;
    // A compositing manager paints its own background and blends alpha; its
    // redirection may give windows new storage.
    compositorRuns_ = runs;
    backgroundStale_ = true;
    renameAll();
    return true;
  }
  switch (type) {
    case XCB_CREATE_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_create_notify_event_t&>(event);
      if (e.parent != root_) return false;
      StackedWindow w;
      w.id = e.window;
      w.client = e.window;
      w.frame = outerRect(e.x, e.y, e.width, e.height, e.border_width);
      stack_.add(w);
      return false;  // not mapped yet
    }
    case XCB_DESTROY_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
      if (e.event != root_) return false;
      forget(e.window, true);
      return true;
    }
    case XCB_MAP_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(event);
      if (e.event != root_) return false;
      StackedWindow* w = stack_.find(e.window);
      if (w == nullptr) {
        addFromServer(e.window);
      } else {
        w->mapped = true;
        attach(*w);
      }
      return true;
    }
    case XCB_UNMAP_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_unmap_notify_event_t&>(event);
      if (e.event != root_) return false;
      if (StackedWindow* w = stack_.find(e.window)) {
        w->mapped = false;
        releasePixmap(pixels_[w->id]);
      }
      return true;
    }
    case XCB_CONFIGURE_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
      if (e.event != root_ || e.window == root_) return false;
      StackedWindow* w = stack_.find(e.window);
      if (w == nullptr) return false;
      const PixelRect frame = outerRect(e.x, e.y, e.width, e.height, e.border_width);
      const bool resized = frame.width != w->frame.width || frame.height != w->frame.height;
      w->frame = frame;
      const bool mapped = w->mapped;
      if (resized && mapped) nameWindowPixmap(*w);  // new storage of the new size
      stack_.placeAbove(e.window, e.above_sibling == XCB_NONE
                                      ? std::nullopt
                                      : std::optional<uint32_t>(e.above_sibling));
      return mapped;
    }
    case XCB_GRAVITY_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_gravity_notify_event_t&>(event);
      if (e.event != root_) return false;
      StackedWindow* w = stack_.find(e.window);
      if (w == nullptr) return false;
      w->frame.x = e.x;
      w->frame.y = e.y;
      return w->mapped;
    }
    case XCB_CIRCULATE_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_circulate_notify_event_t&>(event);
      if (e.event != root_) return false;
      if (e.place == XCB_PLACE_ON_TOP) {
        stack_.placeOnTop(e.window);
      } else {
        stack_.placeAbove(e.window, std::nullopt);
      }
      return true;
    }
    case XCB_REPARENT_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
      if (e.event != root_) return false;
      if (e.parent == root_) {
        addFromServer(e.window);
      } else {
        forget(e.window, false);  // a window manager framed it
      }
      return true;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      if (e.window != root_) return false;
      if (e.atom == atoms_.rootPixmap || e.atom == atoms_.esetrootPixmap) {
        backgroundStale_ = true;
        return true;
      }
      if (e.atom == atoms_.clientList) {
        resolveUnframedProcesses();
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

bool X11DisplayComposer::needed(const PixelRect& area) {
  const auto now = std::chrono::steady_clock::now();
  const bool onArea = excludedWindowOnArea(stack_.bottomToTop(), area, exclusion_);
  if (wasOnArea_ && !onArea) leftAreaAt_ = now;
  wasOnArea_ = onArea;
  composing_ = onArea || lingering(now);
  return composing_;
}

// A compositing manager paints the screen after the fact and may fade a
// window out: for a while after an excluded window left the area, the
// screen may still show it there.
bool X11DisplayComposer::lingering(std::chrono::steady_clock::time_point now) const {
  return compositorRuns_ && leftAreaAt_ && now - *leftAreaAt_ < kCompositorLag;
}

X11DisplayComposer::Picture X11DisplayComposer::compose(const PixelRect& area) {
  if (!started_ || area.isEmpty()) return {};
  if (backgroundStale_ || background_ == XCB_NONE) rebuildBackground();
  if (output_ == XCB_NONE || outputWidth_ != area.width || outputHeight_ != area.height) {
    if (outputPicture_ != XCB_NONE) xcb_render_free_picture(c_, outputPicture_);
    if (output_ != XCB_NONE) xcb_free_pixmap(c_, output_);
    output_ = xcb_generate_id(c_);
    xcb_create_pixmap(c_, rootDepth_, output_, root_, static_cast<uint16_t>(area.width),
                      static_cast<uint16_t>(area.height));
    outputPicture_ = xcb_generate_id(c_);
    xcb_render_create_picture(c_, outputPicture_, output_, rootFormat_, 0, nullptr);
    outputWidth_ = area.width;
    outputHeight_ = area.height;
  }
  // Re-arm the damage objects first: whatever draws after this point is
  // reported again and composed into a later picture.
  for (auto& [window, pixels] : pixels_) {
    if (!pixels.damaged) continue;
    xcb_damage_subtract(c_, pixels.damage, XCB_NONE, XCB_NONE);
    pixels.damaged = false;
  }

  const CompositionPlan plan =
      planComposition(stack_.bottomToTop(), area, exclusion_, compositorRuns_);
  // A full-screen application beneath the excluded window: its own storage
  // is the picture, and copying it first would only cost time.
  if (!plan.background && plan.draws.size() == 1 && plan.draws[0].op == BlendOp::source) {
    auto it = pixels_.find(plan.draws[0].id);
    if (it != pixels_.end() && it->second.pixmap != XCB_NONE && it->second.format == rootFormat_) {
      return {it->second.pixmap, area.x - plan.draws[0].frame.x, area.y - plan.draws[0].frame.y};
    }
  }
  if (plan.background) {
    xcb_render_composite(c_, XCB_RENDER_PICT_OP_SRC, background_, XCB_NONE, outputPicture_,
                         static_cast<int16_t>(area.x), static_cast<int16_t>(area.y), 0, 0, 0, 0,
                         static_cast<uint16_t>(area.width), static_cast<uint16_t>(area.height));
  }
  for (const WindowDraw& draw : plan.draws) {
    auto it = pixels_.find(draw.id);
    if (it == pixels_.end() || it->second.picture == XCB_NONE) continue;
    const std::optional<PixelRect> part = intersection(draw.frame, area);
    if (!part) continue;
    const uint8_t op = draw.op == BlendOp::over ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC;
    xcb_render_composite(
        c_, op, it->second.picture, XCB_NONE, outputPicture_,
        static_cast<int16_t>(part->x - draw.frame.x), static_cast<int16_t>(part->y - draw.frame.y),
        0, 0, static_cast<int16_t>(part->x - area.x), static_cast<int16_t>(part->y - area.y),
        static_cast<uint16_t>(part->width), static_cast<uint16_t>(part->height));
  }
  return {output_, 0, 0};
}

void X11DisplayComposer::freeBackground() {
  if (background_ != XCB_NONE) xcb_render_free_picture(c_, background_);
  if (backgroundTile_ != XCB_NONE) xcb_free_pixmap(c_, backgroundTile_);
  background_ = XCB_NONE;
  backgroundTile_ = XCB_NONE;
}

void X11DisplayComposer::rebuildBackground() {
  backgroundStale_ = false;
  freeBackground();
  if (wallpaperBackground() || learnedBackground()) return;
  background_ = xcb_generate_id(c_);
  const xcb_render_color_t black{0, 0, 0, 0xFFFF};
  xcb_render_create_solid_fill(c_, background_, black);
}

// The wallpaper setters' pixmap, tiled from the root's origin as the root
// background is. A compositing manager paints its background from it too.
bool X11DisplayComposer::wallpaperBackground() {
  for (xcb_atom_t atom : {atoms_.rootPixmap, atoms_.esetrootPixmap}) {
    if (atom == XCB_NONE) continue;
    Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, root_, atom, XCB_ATOM_PIXMAP, 0, 1), nullptr));
    if (!property || property->type != XCB_ATOM_PIXMAP || property->format != 32 ||
        xcb_get_property_value_length(property.get()) != 4) {
      continue;
    }
    const xcb_pixmap_t pixmap =
        *static_cast<const xcb_pixmap_t*>(xcb_get_property_value(property.get()));
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c_, xcb_get_geometry(c_, pixmap), nullptr));
    if (!geometry || geometry->depth != rootDepth_) continue;  // freed, or not a picture of ours
    const xcb_render_picture_t picture = xcb_generate_id(c_);
    const uint32_t repeat = XCB_RENDER_REPEAT_NORMAL;
    Reply<xcb_generic_error_t> error(
        xcb_request_check(c_, xcb_render_create_picture_checked(c_, picture, pixmap, rootFormat_,
                                                                XCB_RENDER_CP_REPEAT, &repeat)));
    if (error) continue;
    background_ = picture;
    return true;
  }
  return false;
}

// A square of the root no window covers, as the screen shows it (with a
// compositing manager, its own background), repeated.
bool X11DisplayComposer::learnedBackground() {
  Reply<xcb_get_geometry_reply_t> root(
      xcb_get_geometry_reply(c_, xcb_get_geometry(c_, root_), nullptr));
  if (!root) return false;
  const std::optional<PixelRect> tile =
      uncoveredBackgroundTile(stack_.bottomToTop(), root->width, root->height);
  if (!tile) return false;
  backgroundTile_ = xcb_generate_id(c_);
  xcb_create_pixmap(c_, rootDepth_, backgroundTile_, root_, static_cast<uint16_t>(tile->width),
                    static_cast<uint16_t>(tile->height));
  background_ = xcb_generate_id(c_);
  const uint32_t repeat = XCB_RENDER_REPEAT_NORMAL;
  xcb_render_create_picture(c_, background_, backgroundTile_, rootFormat_, XCB_RENDER_CP_REPEAT,
                            &repeat);
  xcb_render_composite(c_, XCB_RENDER_PICT_OP_SRC, rootPicture_, XCB_NONE, background_,
                       static_cast<int16_t>(tile->x), static_cast<int16_t>(tile->y), 0, 0, 0, 0,
                       static_cast<uint16_t>(tile->width), static_cast<uint16_t>(tile->height));
  return true;
}

}  // namespace orvex::x11
