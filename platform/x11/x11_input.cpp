#include "platform/x11/x11_input.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/unicode_text.h"
#include "platform/keys/virtual_keys.h"
#include "platform/platform_error.h"
#include "platform/x11/x11_connection.h"

namespace orvex::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// How long a receiving client that answers _NET_WM_PING may take to catch
// up with the keys it was sent before its bindings are taken back anyway.
constexpr auto kClientCatchUpLimit = std::chrono::seconds(5);

// A client that does not answer _NET_WM_PING keeps a key binding this long
// after the key's last use before the key is bound to something else or
// restored.
constexpr auto kUnansweredClientGrace = std::chrono::milliseconds(250);

// A client that does not answer _NET_WM_PING gets at least this long after
// a key event to look the key up before the keymap changes: Xlib loses a
// change that arrives while it is fetching an earlier one.
constexpr auto kUnansweredClientSettle = std::chrono::milliseconds(5);

// Keys borrowed when the keymap has no key without keysyms at all.
constexpr size_t kBorrowedKeys = 8;

// X buttons.
constexpr unsigned kButtonLeft = 1;
constexpr unsigned kButtonRight = 3;
constexpr unsigned kWheelUp = 4;
constexpr unsigned kWheelDown = 5;
constexpr unsigned kWheelLeft = 6;
constexpr unsigned kWheelRight = 7;

// Keysyms that every layout has on a key of its own and that toolkits only
// act on in that form (they ignore Unicode keysyms of control characters).
bool isFunctionKeysym(KeySym keysym) { return (keysym & 0xFF00) == 0xFF00; }

KeySym keysymForCodePoint(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\r':
      return XK_Return;
    case U'\t':
      return XK_Tab;
    case 0x08:
      return XK_BackSpace;
    case 0x1B:
      return XK_Escape;
    case 0x7F:
      return XK_Delete;
    default:
      break;
  }
  // Latin-1 keysyms are the code points themselves; every other character
  // has the Unicode keysym.
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x1000000 + static_cast<KeySym>(c);
}

// The keysyms that type one user-perceived character, in order.
std::vector<KeySym> keysymsForCharacter(const std::u16string& units) {
  const std::vector<char32_t> codePoints = codePointsOf(units);
  // A carriage return and line feed pair is one line break, one Return.
  if (codePoints == std::vector<char32_t>{U'\r', U'\n'}) return {XK_Return};
  std::vector<KeySym> keysyms;
  for (char32_t c : codePoints) keysyms.push_back(keysymForCodePoint(c));
  return keysyms;
}

int toCoordinate(double value) {
  const double rounded = std::round(value);  // halves away from zero
  return static_cast<int>(
      std::clamp(rounded, static_cast<double>(INT_MIN / 2), static_cast<double>(INT_MAX / 2)));
}

}  // namespace

struct X11InputService::Impl {
  // A key the service binds to keysyms of its own choosing.
  struct Slot {
    KeyCode code = 0;
    KeySym keysym = NoSymbol;  // bound now; NoSymbol when it holds its own keysyms
    uint64_t lastUse = 0;      // keyEvents at the key's last press or release
    Clock::time_point lastUseTime;
  };

  // A virtual key that is down, with the modifier keys pressed for it.
  struct HeldKey {
    KeyCode code = 0;
    std::vector<KeyCode> modifiers;
  };

  std::mutex mutex;  // guards everything below; released while waiting for a client

  std::unique_ptr<X11Connection> connection;
  bool connectTried = false;
  bool xtest = false;

  bool keymapRead = false;
  int minKeycode = 0;
  int maxKeycode = 0;
  int keysymsPerKeycode = 0;
  std::vector<KeySym> originalKeymap;  // keysymsPerKeycode per key from minKeycode
  std::set<KeyCode> modifierKeys;      // keys in the modifier map
  XkbDescPtr xkb = nullptr;
  int group = 0;  // the active layout group when the keymap was read
  // Text may use the layout's own keys: no modifier is locked or latched
  // (Caps Lock would turn a letter into another one). Num Lock is harmless.
  bool layoutKeysForText = true;
  std::vector<Slot> slots;
  std::set<KeyCode> pinned;   // bound for the character being typed: not to be rebound
  uint64_t keyEvents = 0;     // key presses and releases posted
  uint64_t acknowledged = 0;  // keyEvents the receiving client has answered a ping for
  Clock::time_point lastKeyEventTime;

  std::multiset<KeyCode> heldKeys;  // pressed and not yet released, modifiers included
  std::set<unsigned> heldButtons;
  std::map<uint16_t, HeldKey> heldVirtualKeys;
  KeyCode heldCharacterKey = 0;

  bool interrupted = false;  // after releaseAll, nothing waits for the client any more
  bool pingTargetKnown = false;
  Window pingTarget = None;  // the focused client, when it answers _NET_WM_PING
  bool pingAnswered = true;  // false once a ping went unanswered
  long pingStamp = 0x4F525600;
  bool rootSelected = false;

  ~Impl() {
    if (xkb != nullptr) XkbFreeKeyboard(xkb, 0, True);
  }

  Display* display() const { return connection->display(); }

  bool connect() {
    if (!connectTried) {
      connectTried = true;
      try {
        connection = X11Connection::open();
      } catch (const PlatformError&) {
        connection.reset();
      }
      if (connection) {
        int eventBase = 0;
        int errorBase = 0;
        int major = 0;
        int minor = 0;
        xtest = XTestQueryExtension(display(), &eventBase, &errorBase, &major, &minor) == True;
        // Input must still go in while another client grabs the server.
        if (xtest) XTestGrabControl(display(), True);
      }
    }
    return connection != nullptr;
  }

  bool ready() { return connect() && xtest; }

  // ---- keyboard map ----------------------------------------------------------

  void readKeymap() {
    if (keymapRead) return;
    keymapRead = true;
    Display* d = display();
    XDisplayKeycodes(d, &minKeycode, &maxKeycode);
    const int count = maxKeycode - minKeycode + 1;
    KeySym* map =
        XGetKeyboardMapping(d, static_cast<KeyCode>(minKeycode), count, &keysymsPerKeycode);
    if (map != nullptr) {
      originalKeymap.assign(
          map, map + static_cast<size_t>(count) * static_cast<size_t>(keysymsPerKeycode));
      XFree(map);
    } else {
      keysymsPerKeycode = 0;
    }

    if (XModifierKeymap* modifiers = XGetModifierMapping(d)) {
      for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
        if (modifiers->modifiermap[i] != 0) modifierKeys.insert(modifiers->modifiermap[i]);
      }
      XFreeModifiermap(modifiers);
    }

    int opcode = 0;
    int event = 0;
    int error = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (XkbQueryExtension(d, &opcode, &event, &error, &major, &minor)) {
      xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
      XkbStateRec state;
      if (XkbGetState(d, XkbUseCoreKbd, &state) == Success) {
        group = state.group;
        const unsigned held = (state.locked_mods | state.latched_mods) & ~Mod2Mask;
        layoutKeysForText = held == 0;
      }
    }

    // Spare keys: no keysyms and no modifier, highest first.
    for (int code = maxKeycode; code >= minKeycode; --code) {
      if (isSpare(code)) slots.push_back(spareSlot(code));
    }
    if (slots.empty()) {
      for (int code = maxKeycode; code >= minKeycode && slots.size() < kBorrowedKeys; --code) {
        if (modifierKeys.count(static_cast<KeyCode>(code)) == 0) {
          slots.push_back(spareSlot(code));
        }
      }
    }
  }

  static Slot spareSlot(int code) {
    Slot slot;
    slot.code = static_cast<KeyCode>(code);
    return slot;
  }

  const KeySym* originalRow(int code) const {
    if (keysymsPerKeycode == 0 || code < minKeycode || code > maxKeycode) return nullptr;
    return &originalKeymap[static_cast<size_t>(code - minKeycode) *
                           static_cast<size_t>(keysymsPerKeycode)];
  }

  bool isSpare(int code) const {
    if (modifierKeys.count(static_cast<KeyCode>(code)) != 0) return false;
    const KeySym* row = originalRow(code);
    if (row == nullptr) return false;
    return std::all_of(row, row + keysymsPerKeycode, [](KeySym s) { return s == NoSymbol; });
  }

  Slot* slotFor(KeyCode code) {
    for (Slot& slot : slots) {
      if (slot.code == code) return &slot;
    }
    return nullptr;
  }

  // The key that gives the keysym with no modifier in the active group.
  KeyCode unmodifiedKey(KeySym keysym) {
    for (int code = minKeycode; code <= maxKeycode; ++code) {
      if (slotFor(static_cast<KeyCode>(code)) != nullptr) continue;
      KeySym first = NoSymbol;
      if (xkb != nullptr) {
        const int groups = XkbKeyNumGroups(xkb, code);
        if (groups == 0) continue;
        first = XkbKeySymEntry(xkb, code, 0, group % groups);
      } else if (const KeySym* row = originalRow(code)) {
        first = row[0];
      }
      if (first == keysym) return static_cast<KeyCode>(code);
    }
    return 0;
  }

  void touch(KeyCode code) {
    ++keyEvents;
    lastKeyEventTime = Clock::now();
    if (Slot* slot = slotFor(code)) {
      slot->lastUse = keyEvents;
      slot->lastUseTime = lastKeyEventTime;
    }
  }

  bool slotFree(const Slot& slot) const {
    if (heldKeys.count(slot.code) != 0 || pinned.count(slot.code) != 0) return false;
    if (slot.keysym == NoSymbol) return true;
    if (slot.lastUse <= acknowledged) return true;
    const bool asking = pingTarget != None && pingAnswered;
    return !asking && Clock::now() - slot.lastUseTime >= kUnansweredClientGrace;
  }

  // The key to press for a keysym: a key bound to it already, a key of the
  // layout (when allowed), or a spare key bound to it now.
  KeyCode keyFor(KeySym keysym, bool layoutKeyAllowed, std::unique_lock<std::mutex>& lock) {
    readKeymap();
    for (const Slot& slot : slots) {
      if (slot.keysym == keysym) return slot.code;
    }
    if (layoutKeyAllowed) {
      if (const KeyCode code = unmodifiedKey(keysym)) return code;
    }
    if (slots.empty()) return 0;

    findPingTarget();
    // The keymap changes only while the client has nothing left to look
    // up: Xlib drops a change that arrives while it is fetching an earlier
    // one, and the key then reads as NoSymbol.
    if (pingTarget != None && pingAnswered) {
      if (keyEvents > acknowledged && !waitForClient(lock)) return 0;
    } else if (!settleAfterLastKey(lock)) {
      return 0;
    }
    Slot* chosen = leastRecentlyUsedFreeSlot();
    if (chosen == nullptr) {
      // Every binding may still be unread: wait until the client has read them.
      if (!waitForClient(lock)) return 0;
      chosen = leastRecentlyUsedFreeSlot();
      if (chosen == nullptr) chosen = leastRecentlyUsedSlot();
      if (chosen == nullptr) return 0;
    }
    // Both levels, so that Shift (or Caps Lock on a letter) cannot turn the
    // character into another one.
    KeySym row[2] = {keysym, keysym};
    XChangeKeyboardMapping(display(), chosen->code, 2, row, 1);
    chosen->keysym = keysym;
    return chosen->code;
  }

  Slot* leastRecentlyUsedFreeSlot() {
    Slot* best = nullptr;
    for (Slot& slot : slots) {
      if (!slotFree(slot)) continue;
      if (slot.keysym == NoSymbol) return &slot;
      if (best == nullptr || slot.lastUse < best->lastUse) best = &slot;
    }
    return best;
  }

  Slot* leastRecentlyUsedSlot() {
    Slot* best = nullptr;
    for (Slot& slot : slots) {
      if (heldKeys.count(slot.code) != 0 || pinned.count(slot.code) != 0) continue;
      if (best == nullptr || slot.lastUse < best->lastUse) best = &slot;
    }
    return best;
  }

  bool mappingChanged() const {
    return std::any_of(slots.begin(), slots.end(),
                       [](const Slot& slot) { return slot.keysym != NoSymbol; });
  }

  void restoreMapping() {
    for (Slot& slot : slots) {
      if (slot.keysym == NoSymbol) continue;
      if (const KeySym* row = originalRow(slot.code)) {
        XChangeKeyboardMapping(display(), slot.code, keysymsPerKeycode, const_cast<KeySym*>(row),
                               1);
      }
      slot.keysym = NoSymbol;
    }
  }

  // ---- waiting for the receiving client --------------------------------------

  bool answersPing(Window window) {
    Atom* protocols = nullptr;
    int count = 0;
    bool answers = false;
    if (XGetWMProtocols(display(), window, &protocols, &count) != 0) {
      const Atom ping = connection->atom("_NET_WM_PING");
      answers = std::find(protocols, protocols + count, ping) != protocols + count;
      XFree(protocols);
    }
    return answers;
  }

  // The focused client (or its nearest ancestor) that answers _NET_WM_PING.
  void findPingTarget() {
    if (pingTargetKnown) return;
    pingTargetKnown = true;
    Display* d = display();
    X11ErrorTrap trap(d);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    const Window root = connection->root();
    for (Window w = focus; w != None && w != PointerRoot && w != root;) {
      if (answersPing(w)) {
        pingTarget = w;
        break;
      }
      Window rootReturn = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(d, w, &rootReturn, &parent, &children, &count) == 0) break;
      if (children != nullptr) XFree(children);
      w = parent;
    }
    if (trap.syncFailed()) pingTarget = None;
    if (pingTarget != None && !rootSelected) {
      // The answer comes to the root window; SubstructureNotify lets any
      // number of clients see it.
      XWindowAttributes attributes;
      XGetWindowAttributes(d, root, &attributes);
      XSelectInput(d, root, attributes.your_event_mask | SubstructureNotifyMask);
      rootSelected = true;
    }
  }

  // Blocks until the receiving client has handled every key sent so far:
  // the answer to a ping comes after it has read the events before it. A
  // client that does not answer pings gets the grace period after the last
  // key instead. False when releaseAll cut the wait short.
  bool waitForClient(std::unique_lock<std::mutex>& lock) {
    const uint64_t sent = keyEvents;
    if (pingTarget != None && pingAnswered) {
      const long stamp = ++pingStamp;
      XEvent ping{};
      ping.xclient.type = ClientMessage;
      ping.xclient.window = pingTarget;
      ping.xclient.message_type = connection->atom("WM_PROTOCOLS");
      ping.xclient.format = 32;
      ping.xclient.data.l[0] = static_cast<long>(connection->atom("_NET_WM_PING"));
      ping.xclient.data.l[1] = stamp;
      ping.xclient.data.l[2] = static_cast<long>(pingTarget);
      {
        X11ErrorTrap trap(display());
        XSendEvent(display(), pingTarget, False, NoEventMask, &ping);
        if (trap.syncFailed()) {
          pingTarget = None;
          return waitForGrace(lock);
        }
      }
      const auto deadline = Clock::now() + kClientCatchUpLimit;
      while (!interrupted) {
        if (pongArrived(stamp)) {
          acknowledged = std::max(acknowledged, sent);
          return true;
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
          pingAnswered = false;
          return true;
        }
        const int fd = ConnectionNumber(display());
        const int ms = static_cast<int>(
            std::min<int64_t>(20, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        lock.unlock();
        pollfd readable{fd, POLLIN, 0};
        poll(&readable, 1, ms);
        lock.lock();
      }
      return false;
    }
    return waitForGrace(lock);
  }

  bool pongArrived(long stamp) {
    Display* d = display();
    const Atom protocols = connection->atom("WM_PROTOCOLS");
    const long ping = static_cast<long>(connection->atom("_NET_WM_PING"));
    bool arrived = false;
    // Everything else that reaches this connection (structure changes,
    // mapping changes) is of no interest and is dropped here.
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == ClientMessage && event.xclient.message_type == protocols &&
          event.xclient.data.l[0] == ping && event.xclient.data.l[1] == stamp) {
        arrived = true;
      }
    }
    return arrived;
  }

  bool waitForGrace(std::unique_lock<std::mutex>& lock) {
    Clock::time_point last{};
    for (const Slot& slot : slots) {
      if (slot.keysym != NoSymbol) last = std::max(last, slot.lastUseTime);
    }
    const auto until = last + kUnansweredClientGrace;
    while (!interrupted && Clock::now() < until) {
      lock.unlock();
      std::this_thread::sleep_for(
          std::min<Clock::duration>(std::chrono::milliseconds(10), until - Clock::now()));
      lock.lock();
    }
    if (interrupted) return false;
    acknowledged = std::max(acknowledged, keyEvents);
    return true;
  }

  // Sleeps (without the lock) until the time has passed since the last key
  // event. False when releaseAll cut it short.
  bool settleAfterLastKey(std::unique_lock<std::mutex>& lock) {
    const auto until = lastKeyEventTime + kUnansweredClientSettle;
    while (!interrupted && Clock::now() < until) {
      lock.unlock();
      std::this_thread::sleep_for(until - Clock::now());
      lock.lock();
    }
    return !interrupted;
  }

  // ---- posting -----------------------------------------------------------------

  void pressKey(KeyCode code) {
    XTestFakeKeyEvent(display(), code, True, CurrentTime);
    heldKeys.insert(code);
    touch(code);
  }

  void releaseKey(KeyCode code) {
    XTestFakeKeyEvent(display(), code, False, CurrentTime);
    const auto held = heldKeys.find(code);
    if (held != heldKeys.end()) heldKeys.erase(held);
    touch(code);
  }

  void pressButton(unsigned button) {
    XTestFakeButtonEvent(display(), button, True, CurrentTime);
    heldButtons.insert(button);
  }

  void releaseButton(unsigned button) {
    XTestFakeButtonEvent(display(), button, False, CurrentTime);
    heldButtons.erase(button);
  }

  // The modifier keys for the flags, Control first; command is Control.
  bool modifiersFor(EventFlags flags, std::vector<KeyCode>& keys) {
    struct Wanted {
      EventFlags flags;
      KeySym keysyms[3];  // the first that is on a key of the modifier map
    };
    static constexpr Wanted kWanted[] = {
        {kFlagControl | kFlagCommand, {XK_Control_L, XK_Control_R, NoSymbol}},
        {kFlagAlternate, {XK_Alt_L, XK_Alt_R, XK_Meta_L}},
        {kFlagShift, {XK_Shift_L, XK_Shift_R, NoSymbol}},
    };
    for (const Wanted& wanted : kWanted) {
      if ((flags & wanted.flags) == 0) continue;
      KeyCode found = 0;
      for (KeySym keysym : wanted.keysyms) {
        const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display(), keysym);
        if (code != 0 && modifierKeys.count(code) != 0) {
          found = code;
          break;
        }
      }
      if (found == 0) return false;
      keys.push_back(found);
    }
    return true;
  }

  void releaseEverything() {
    if (!connection) return;
    Display* d = display();
    heldVirtualKeys.clear();
    heldCharacterKey = 0;
    for (KeyCode code : std::set<KeyCode>(heldKeys.begin(), heldKeys.end())) {
      XTestFakeKeyEvent(d, code, False, CurrentTime);
    }
    heldKeys.clear();
    for (unsigned button : heldButtons) XTestFakeButtonEvent(d, button, False, CurrentTime);
    heldButtons.clear();
    restoreMapping();
    // The process may end right after this (a signal): make sure the
    // server has it all.
    XSync(d, False);
  }
};

X11InputService::X11InputService() : impl_(std::make_unique<Impl>()) {}

X11InputService::~X11InputService() { releaseAll(); }

bool X11InputService::isPostingAllowed() {
  std::lock_guard lock(impl_->mutex);
  return impl_->ready();
}

std::string X11InputService::postingRefusal() {
  return "Input cannot be posted: the X server has no XTEST extension.";
}

std::optional<Point> X11InputService::pointerLocation() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->connect()) return std::nullopt;
  Window root = None;
  Window child = None;
  int rootX = 0;
  int rootY = 0;
  int windowX = 0;
  int windowY = 0;
  unsigned mask = 0;
  if (!XQueryPointer(impl_->display(), impl_->connection->root(), &root, &child, &rootX, &rootY,
                     &windowX, &windowY, &mask)) {
    return std::nullopt;
  }
  return Point{static_cast<double>(rootX), static_cast<double>(rootY)};
}

namespace {

std::optional<uint32_t> cardinalProperty(X11Connection& connection, Window window,
                                         const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<uint32_t> value;
  if (XGetWindowProperty(connection.display(), window, connection.atom(name), 0, 1, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32 && count == 1) {
      value = static_cast<uint32_t>(*reinterpret_cast<unsigned long*>(data));
    }
    XFree(data);
  }
  return value;
}

std::vector<Window> windowListProperty(X11Connection& connection, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> windows;
  if (XGetWindowProperty(connection.display(), connection.root(), connection.atom(name), 0, 65536,
                         False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      const auto* ids = reinterpret_cast<unsigned long*>(data);
      windows.assign(ids, ids + count);
    }
    XFree(data);
  }
  return windows;
}

// A window manager runs when the root names a check window that names
// itself.
bool windowManagerSupports(X11Connection& connection, const char* hint) {
  const std::optional<uint32_t> check =
      cardinalProperty(connection, connection.root(), "_NET_SUPPORTING_WM_CHECK");
  if (!check || *check == 0) return false;
  if (cardinalProperty(connection, *check, "_NET_SUPPORTING_WM_CHECK") != check) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  bool supported = false;
  if (XGetWindowProperty(connection.display(), connection.root(), connection.atom("_NET_SUPPORTED"),
                         0, 65536, False, XA_ATOM, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    const auto* atoms = reinterpret_cast<unsigned long*>(data);
    const Atom wanted = connection.atom(hint);
    supported = format == 32 && std::find(atoms, atoms + count, wanted) != atoms + count;
    XFree(data);
  }
  return supported;
}

bool isViewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

}  // namespace

bool X11InputService::activateApplication(int32_t pid, uint32_t window) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->connect()) return false;
  X11Connection& connection = *impl_->connection;
  Display* d = connection.display();
  X11ErrorTrap trap(d);

  // The caller's window, else the topmost window of the process.
  Window target = None;
  if (window != 0) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(d, window, &attributes) != 0) target = window;
  }
  if (target == None) {
    std::vector<Window> windows = windowListProperty(connection, "_NET_CLIENT_LIST_STACKING");
    if (windows.empty()) {
      Window root = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(d, connection.root(), &root, &parent, &children, &count) != 0 &&
          children != nullptr) {
        windows.assign(children, children + count);
        XFree(children);
      }
    }
    for (auto w = windows.rbegin(); w != windows.rend(); ++w) {
      if (cardinalProperty(connection, *w, "_NET_WM_PID") == static_cast<uint32_t>(pid)) {
        target = *w;
        break;
      }
    }
  }
  if (target == None) return false;

  if (windowManagerSupports(connection, "_NET_ACTIVE_WINDOW")) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = connection.atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // on behalf of the user, like a pager
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    XSendEvent(d, connection.root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
  } else {
    XRaiseWindow(d, target);
    if (isViewable(d, target)) XSetInputFocus(d, target, RevertToPointerRoot, CurrentTime);
  }
  trap.syncFailed();
  // Keys go to the newly focused window: look for its ping support again.
  impl_->pingTargetKnown = false;
  impl_->pingTarget = None;
  return true;
}

bool X11InputService::postMouseEvent(MouseEventType type, Point point, MouseButton /*button*/,
                                     std::optional<int64_t> /*clickState*/) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->ready()) return false;
  Display* d = impl_->display();
  XTestFakeMotionEvent(d, DefaultScreen(d), toCoordinate(point.x), toCoordinate(point.y),
                       CurrentTime);
  switch (type) {
    case MouseEventType::leftDown:
      impl_->pressButton(kButtonLeft);
      break;
    case MouseEventType::leftUp:
      impl_->releaseButton(kButtonLeft);
      break;
    case MouseEventType::rightDown:
      impl_->pressButton(kButtonRight);
      break;
    case MouseEventType::rightUp:
      impl_->releaseButton(kButtonRight);
      break;
    case MouseEventType::moved:
    case MouseEventType::leftDragged:
      break;
  }
  XFlush(d);
  return true;
}

bool X11InputService::postScrollEvent(int32_t verticalPixels, int32_t horizontalPixels) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->ready()) return false;
  Display* d = impl_->display();
  const unsigned vertical = verticalPixels < 0 ? kWheelDown : kWheelUp;
  for (int32_t i = 0; i < wheelClicks(verticalPixels); ++i) {
    XTestFakeButtonEvent(d, vertical, True, CurrentTime);
    XTestFakeButtonEvent(d, vertical, False, CurrentTime);
  }
  const unsigned horizontal = horizontalPixels < 0 ? kWheelRight : kWheelLeft;
  for (int32_t i = 0; i < wheelClicks(horizontalPixels); ++i) {
    XTestFakeButtonEvent(d, horizontal, True, CurrentTime);
    XTestFakeButtonEvent(d, horizontal, False, CurrentTime);
  }
  XFlush(d);
  return true;
}

bool X11InputService::postKeyEvent(uint16_t virtualKey, bool down, EventFlags flags) {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->ready()) return false;
  Impl& s = *impl_;
  const KeySym keysym = keysymForVirtualKey(virtualKey);
  if (keysym == NoSymbol) return false;

  if (down) {
    s.readKeymap();
    std::vector<KeyCode> modifiers;
    if (!s.modifiersFor(flags, modifiers)) return false;
    const KeyCode code = s.keyFor(keysym, true, lock);
    if (code == 0) return false;
    for (KeyCode modifier : modifiers) s.pressKey(modifier);
    s.pressKey(code);
    s.heldVirtualKeys[virtualKey] = {code, modifiers};
  } else {
    const auto held = s.heldVirtualKeys.find(virtualKey);
    if (held != s.heldVirtualKeys.end()) {
      s.releaseKey(held->second.code);
      for (auto m = held->second.modifiers.rbegin(); m != held->second.modifiers.rend(); ++m) {
        s.releaseKey(*m);
      }
      s.heldVirtualKeys.erase(held);
    } else {
      const KeyCode code = s.keyFor(keysym, true, lock);
      if (code == 0) return false;
      s.releaseKey(code);
    }
  }
  XFlush(s.display());
  return true;
}

bool X11InputService::postUnicodeKeyEvent(const std::u16string& units, bool down) {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->ready()) return false;
  Impl& s = *impl_;
  if (down) {
    const std::vector<KeySym> keysyms = keysymsForCharacter(units);
    if (keysyms.empty()) return true;
    if (s.heldCharacterKey != 0) s.releaseKey(s.heldCharacterKey);
    s.heldCharacterKey = 0;
    s.readKeymap();
    // Every key of the character is bound before the first is pressed, so
    // the client fetches the changes once.
    std::vector<KeyCode> codes;
    for (KeySym keysym : keysyms) {
      const bool layoutKey = isFunctionKeysym(keysym) || s.layoutKeysForText;
      const KeyCode code = s.keyFor(keysym, layoutKey, lock);
      if (code == 0) {
        s.pinned.clear();
        XFlush(s.display());
        return false;
      }
      codes.push_back(code);
      s.pinned.insert(code);
    }
    s.pinned.clear();
    // A character of several code points is typed as those code points in
    // order; the last one stays down until the key-up.
    for (size_t i = 0; i < codes.size(); ++i) {
      s.pressKey(codes[i]);
      if (i + 1 < codes.size()) {
        s.releaseKey(codes[i]);
      } else {
        s.heldCharacterKey = codes[i];
      }
    }
  } else if (s.heldCharacterKey != 0) {
    s.releaseKey(s.heldCharacterKey);
    s.heldCharacterKey = 0;
  }
  XFlush(s.display());
  return true;
}

void X11InputService::finish() {
  std::unique_lock lock(impl_->mutex);
  Impl& s = *impl_;
  if (!s.connection) return;
  if (s.mappingChanged() && !s.interrupted) {
    s.findPingTarget();
    s.waitForClient(lock);
  }
  s.releaseEverything();
}

void X11InputService::releaseAll() {
  std::lock_guard lock(impl_->mutex);
  impl_->interrupted = true;
  impl_->releaseEverything();
}

}  // namespace orvex::x11
