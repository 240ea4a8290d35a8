#pragma once

#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/capture_geometry.h"
#include "platform/window_stack.h"

namespace orvex::x11 {

// The picture of part of the screen without the windows of excluded
// processes, composed on the server from the windows' own pixels:
//
//   root background tile ──┐
//   each root child's      ├─► XRender, bottom to top ─► off-screen pixmap ─► one grab
//   named pixmap, excluded │   (PictOpSrc, or PictOpOver for
//   ones left out ─────────┘    alpha under a compositing manager)
//
// Every child of the root is redirected automatically, so the server keeps
// each window's pixels also where other windows cover it; a compositing
// manager's own (manual) redirection is left alone. The root's structure
// notifications keep the stacking order, geometry and owners up to date.
// A root child's process is the _NET_WM_PID of its client (the window
// carrying WM_STATE inside a window manager's frame, else the child itself),
// else the client's process as the X-Resource extension knows it.
//
// The root's background cannot be read where windows cover it, so it is
// the wallpaper pixmap (_XROOTPMAP_ID, ESETROOT_PMAP_ID) when one is set,
// else an uncovered square of the root repeated from the root's origin
// (which reproduces a plain colour or a tiled pattern), else black.
//
// Not reproduced: a window's shape (a shaped window is drawn as its
// rectangle) and a compositing manager's own effects (shadows, opacity from
// _NET_WM_WINDOW_OPACITY). A window without a background that is mapped
// beneath an excluded one starts out with a copy of the screen there, as X
// gives it, until its client paints.
//
// Works on the capture stream's connection and thread; events of that
// connection go through handleEvent.
class X11DisplayComposer {
 public:
  X11DisplayComposer(xcb_connection_t* connection, xcb_window_t root, WindowExclusion exclusion);
  ~X11DisplayComposer();
  X11DisplayComposer(const X11DisplayComposer&) = delete;
  X11DisplayComposer& operator=(const X11DisplayComposer&) = delete;

  // Redirects the root's children and reads the stack. A description of
  // what is missing when the server cannot compose.
  std::optional<std::string> start();

  // One event of the connection; true when it may change the picture (of
  // the screen, or composed while composing).
  bool handleEvent(const xcb_generic_event_t& event);

  // Whether a window of an excluded process lies on the area (root
  // coordinates), or under a compositing manager did so a moment ago: only
  // then must the area be composed.
  bool needed(const PixelRect& area);

  // Where the composed picture of an area is read: the area's top-left
  // corner lies at x, y of the drawable.
  struct Picture {
    xcb_drawable_t drawable = XCB_NONE;
    int x = 0;
    int y = 0;
  };

  // Composes the area, into an off-screen pixmap of the area's size or,
  // when one opaque window covers all of it, by pointing at that window's
  // own pixels; no drawable when it cannot. Reading it after this call sees
  // every window's pixels as of now; later changes are reported again
  // through damage events.
  Picture compose(const PixelRect& area);

 private:
  // Server resources of one child of the root.
  struct WindowPixels {
    xcb_damage_damage_t damage = XCB_NONE;
    xcb_pixmap_t pixmap = XCB_NONE;  // its storage (Composite), named while it is mapped
    xcb_render_picture_t picture = XCB_NONE;
    xcb_render_pictformat_t format = XCB_NONE;
    bool damaged = false;      // reported since the last composition
    bool clientFound = false;  // a WM_STATE window named its client
  };

  void readPictureFormats();
  void readStack();
  void addFromServer(xcb_window_t window);
  void attach(StackedWindow& window);
  void nameWindowPixmap(StackedWindow& window);
  void releasePixmap(WindowPixels& pixels);
  void forget(xcb_window_t window, bool destroyed);
  void resolveProcess(StackedWindow& window);
  std::optional<xcb_window_t> findClient(xcb_window_t window);
  std::optional<int32_t> processOf(xcb_window_t client);
  void resolveUnframedProcesses();
  void renameAll();
  void rebuildBackground();
  bool wallpaperBackground();
  bool learnedBackground();
  void freeBackground();
  bool lingering(std::chrono::steady_clock::time_point now) const;

  xcb_connection_t* const c_;
  const xcb_window_t root_;
  const WindowExclusion exclusion_;

  uint8_t rootDepth_ = 24;
  xcb_visualid_t rootVisual_ = 0;
  xcb_render_pictformat_t rootFormat_ = XCB_NONE;
  std::unordered_map<xcb_visualid_t, xcb_render_pictformat_t> visualFormats_;
  std::unordered_map<xcb_render_pictformat_t, bool> formatHasAlpha_;
  uint8_t damageEventBase_ = 0;
  std::optional<uint8_t> xfixesEventBase_;
  bool hasResource_ = false;  // X-Resource 1.2: client process ids

  struct Atoms {
    xcb_atom_t wmState = XCB_NONE;
    xcb_atom_t netWmPid = XCB_NONE;
    xcb_atom_t rootPixmap = XCB_NONE;  // _XROOTPMAP_ID
    xcb_atom_t esetrootPixmap = XCB_NONE;
    xcb_atom_t clientList = XCB_NONE;
    xcb_atom_t compositorSelection = XCB_NONE;  // _NET_WM_CM_S<screen>
  } atoms_;

  bool started_ = false;
  bool redirected_ = false;
  bool compositorRuns_ = false;
  bool wasOnArea_ = false;  // an excluded window, at the last look
  // When the last excluded window was first seen gone from the area.
  std::optional<std::chrono::steady_clock::time_point> leftAreaAt_;
  bool composing_ = false;  // the last picture was composed
  WindowStack stack_;
  std::unordered_map<xcb_window_t, WindowPixels> pixels_;

  xcb_render_picture_t rootPicture_ = XCB_NONE;  // what the screen shows
  xcb_render_picture_t background_ = XCB_NONE;   // repeats from the root's origin
  xcb_pixmap_t backgroundTile_ = XCB_NONE;       // ours, when learned from the root
  bool backgroundStale_ = true;
  xcb_pixmap_t output_ = XCB_NONE;
  xcb_render_picture_t outputPicture_ = XCB_NONE;
  int outputWidth_ = 0;
  int outputHeight_ = 0;
};

}  // namespace orvex::x11
