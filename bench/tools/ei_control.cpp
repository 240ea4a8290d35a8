// orvex-ei-control: posts input into a GNOME Shell session in one of the two
// ways Mutter's remote-desktop session takes it, and times its arrival in a
// fixture window's input log (orvex-gtk-fixture --log), for the GNOME control
// benchmark's comparison:
//
//   orvex-ei-control --via ei|notify --log PATH [--connector Meta-0] CASE
//
//   CASE  --type N      N layout characters ("abcde fghij ..."), back to back
//         --tap X Y     a left click at the global point (logical pixels)
//         --wheel N X Y N wheel clicks down at the point, 8 ms apart
//         --first TEXT  TEXT (layout characters) typed the moment the
//                       session's input is ready, nothing waited for
//         --hold        keeps a session with a keyboard and a pointer on the
//                       seat until the process is ended (as the test
//                       harness keeps devices), posting nothing else
//
// "notify" opens the session exactly as the GNOME backend does (its
// RemoteDesktopSession: a remote-desktop session linked to a screen cast of
// the monitor) and posts with its Notify* calls (presses and motion sent
// without waiting, releases and wheel clicks waiting for Mutter's answer).
// "ei" opens the same session, asks it for an EIS socket (ConnectToEIS,
// Mutter 46 and later), binds a libei sender to the seat's keyboard,
// absolute pointer, button and scroll capabilities, waits until those
// devices are resumed, and sends one frame per event, waiting for nothing.
// The setup time runs from the session's creation to that point (for
// "notify", to the session's start).
//
// Prints one JSON line: the case, the setup time, how long posting took
// (for "ei", until Mutter answered a ping sent after the last event), when
// the last expected event reached the window's log, and what arrived.

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <libei.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/gnome/remote_desktop_session.h"
#include "platform/gnome/session_bus.h"
#include "platform/keys/layout_keys.h"
#include "platform/platform_error.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using orvex::Point;
using orvex::gnome::RemoteDesktopSession;
using orvex::gnome::ShellMonitor;

// The headless session's one monitor: at the origin, one pixel per unit.
ShellMonitor monitorAtOrigin(const std::string& connector) {
  ShellMonitor monitor;
  monitor.connector = connector;
  return monitor;
}

constexpr auto kWheelClickGap = std::chrono::milliseconds(8);
constexpr auto kReadyLimit = std::chrono::seconds(10);
// How long the log may stay quiet before what is missing counts as lost.
constexpr auto kQuietLimit = std::chrono::seconds(3);

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The window's input log from where it stood at start: new JSON lines only.
class LogTail {
 public:
  explicit LogTail(std::string path) : path_(std::move(path)) {
    std::ifstream in(path_, std::ios::ate);
    if (in) offset_ = in.tellg();
  }
  // The lines that came since the last call.
  std::vector<json> fresh() {
    std::vector<json> out;
    std::ifstream in(path_);
    if (!in) return out;
    in.seekg(offset_);
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written
      offset_ += static_cast<std::streamoff>(line.size()) + 1;
      if (!line.empty()) out.push_back(json::parse(line));
    }
    return out;
  }

 private:
  std::string path_;
  std::streamoff offset_ = 0;
};

// What a case expects in the log: done() once it has all of it.
struct Expectation {
  std::function<void(const json&)> take;
  std::function<bool()> done;
};

bool isModifier(const json& e) {
  const std::string name = e.value("name", "");
  return name == "Shift_L" || name == "Control_L" || name == "Alt_L" || name == "ISO_Level3_Shift";
}

// One way of posting.
class Poster {
 public:
  virtual ~Poster() = default;
  virtual void key(uint32_t evdevKey, bool down) = 0;
  virtual void motion(Point global) = 0;
  virtual void button(uint32_t evdevButton, bool down) = 0;
  virtual void wheelDown() = 0;
  // Returns once Mutter has taken everything posted so far.
  virtual void sync() = 0;
  // Keeps the connection serviced while the caller waits.
  virtual void service() {}
};

class NotifyPoster final : public Poster {
 public:
  explicit NotifyPoster(RemoteDesktopSession& session) : session_(session) {}
  void key(uint32_t evdevKey, bool down) override { session_.key(evdevKey, down); }
  void motion(Point global) override { session_.motion(global); }
  void button(uint32_t evdevButton, bool down) override { session_.button(evdevButton, down); }
  void wheelDown() override { session_.axisDiscrete(0, 1); }
  // The last release or wheel click waited for its answer already.
  void sync() override {}

 private:
  RemoteDesktopSession& session_;
};

// A libei sender on the EIS socket Mutter hands the session.
class EiPoster final : public Poster {
 public:
  EiPoster(const RemoteDesktopSession& session, Point target) : target_(target) {
    ei_ = ei_new_sender(nullptr);
    ei_configure_name(ei_, "orvex benchmark");
    if (ei_setup_backend_fd(ei_, connectToEis(session.path())) != 0) {
      throw std::runtime_error("libei cannot use the EIS socket");
    }
    const auto deadline = Clock::now() + kReadyLimit;
    while (!ready()) {
      if (Clock::now() > deadline) throw std::runtime_error("the EIS devices did not come");
      pump(100);
    }
  }
  ~EiPoster() override {
    for (ei_device* d : devices_) ei_device_unref(d);
    ei_unref(ei_);
  }
  EiPoster(const EiPoster&) = delete;
  EiPoster& operator=(const EiPoster&) = delete;

  void key(uint32_t evdevKey, bool down) override {
    ei_device_keyboard_key(keyboard_, evdevKey, down);
    ei_device_frame(keyboard_, ei_now(ei_));
  }
  void motion(Point global) override {
    ei_device_pointer_motion_absolute(absolute_, global.x, global.y);
    ei_device_frame(absolute_, ei_now(ei_));
  }
  void button(uint32_t evdevButton, bool down) override {
    ei_device_button_button(buttons_, evdevButton, down);
    ei_device_frame(buttons_, ei_now(ei_));
  }
  void wheelDown() override {
    // One wheel click is 120 units.
    ei_device_scroll_discrete(scroll_, 0, 120);
    ei_device_frame(scroll_, ei_now(ei_));
  }
  void sync() override {
    struct ei_ping* ping = ei_new_ping(ei_);
    ei_ping(ping);
    ponged_ = false;
    const auto deadline = Clock::now() + kReadyLimit;
    while (!ponged_ && Clock::now() < deadline) pump(100);
    ei_ping_unref(ping);
  }
  void service() override { pump(0); }

  std::string deviceNames() const {
    std::string names;
    for (ei_device* d : devices_)
      names += std::string(names.empty() ? "" : ", ") + ei_device_get_name(d);
    return names;
  }

 private:
  static int connectToEis(const std::string& sessionPath) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        orvex::gnome::sessionBus(), "org.gnome.Mutter.RemoteDesktop", sessionPath.c_str(),
        "org.gnome.Mutter.RemoteDesktop.Session", "ConnectToEIS",
        g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 10000,
        nullptr, &fds, nullptr, &error);
    if (reply == nullptr) {
      throw std::runtime_error("ConnectToEIS: " + orvex::gnome::takeErrorText(error));
    }
    gint32 handle = 0;
    g_variant_get(reply, "(h)", &handle);
    g_variant_unref(reply);
    const int fd = g_unix_fd_list_get(fds, handle, &error);
    g_object_unref(fds);
    if (fd < 0) throw std::runtime_error("ConnectToEIS: " + orvex::gnome::takeErrorText(error));
    return fd;
  }

  bool ready() const { return keyboard_ && absolute_ && buttons_ && scroll_; }

  // Waits up to timeoutMs for the socket, then handles what came.
  void pump(int timeoutMs) {
    pollfd p{ei_get_fd(ei_), POLLIN, 0};
    poll(&p, 1, timeoutMs);
    ei_dispatch(ei_);
    while (ei_event* event = ei_get_event(ei_)) {
      const std::unique_ptr<ei_event, decltype(&ei_event_unref)> owned(event, &ei_event_unref);
      handle(event);
    }
  }

  void handle(ei_event* event) {
    ei_device* device = ei_event_get_device(event);
    switch (ei_event_get_type(event)) {
      case EI_EVENT_DISCONNECT:
        throw std::runtime_error("Mutter closed the EIS connection");
      case EI_EVENT_SEAT_ADDED:
        ei_seat_bind_capabilities(ei_event_get_seat(event), EI_DEVICE_CAP_KEYBOARD,
                                  EI_DEVICE_CAP_POINTER_ABSOLUTE, EI_DEVICE_CAP_BUTTON,
                                  EI_DEVICE_CAP_SCROLL, nullptr);
        break;
      case EI_EVENT_DEVICE_ADDED:
        devices_.push_back(ei_device_ref(device));
        break;
      case EI_EVENT_DEVICE_RESUMED:
        ei_device_start_emulating(device, ++sequence_);
        take(device);
        break;
      case EI_EVENT_PONG:
        ponged_ = true;
        break;
      default:
        break;
    }
  }

  // A resumed device serves each capability it has that no device serves yet
  // (the absolute pointer only with a region holding the target).
  void take(ei_device* d) {
    if (!keyboard_ && ei_device_has_capability(d, EI_DEVICE_CAP_KEYBOARD)) keyboard_ = d;
    if (!absolute_ && ei_device_has_capability(d, EI_DEVICE_CAP_POINTER_ABSOLUTE) &&
        ei_device_get_region_at(d, target_.x, target_.y) != nullptr) {
      absolute_ = d;
    }
    if (!buttons_ && ei_device_has_capability(d, EI_DEVICE_CAP_BUTTON)) buttons_ = d;
    if (!scroll_ && ei_device_has_capability(d, EI_DEVICE_CAP_SCROLL)) scroll_ = d;
  }

  ei* ei_ = nullptr;
  Point target_;
  std::vector<ei_device*> devices_;
  ei_device* keyboard_ = nullptr;
  ei_device* absolute_ = nullptr;
  ei_device* buttons_ = nullptr;
  ei_device* scroll_ = nullptr;
  uint32_t sequence_ = 0;
  bool ponged_ = false;
};

struct Options {
  std::string via;
  std::string logPath;
  std::string connector = "Meta-0";
  std::string kase;
  int count = 0;
  Point point{0, 0};
  std::string text;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--via") {
      o.via = next();
    } else if (a == "--log") {
      o.logPath = next();
    } else if (a == "--connector") {
      o.connector = next();
    } else if (a == "--type") {
      o.kase = "type";
      o.count = std::stoi(next());
    } else if (a == "--tap") {
      o.kase = "tap";
      o.point.x = std::stoi(next());
      o.point.y = std::stoi(next());
    } else if (a == "--wheel") {
      o.kase = "wheel";
      o.count = std::stoi(next());
      o.point.x = std::stoi(next());
      o.point.y = std::stoi(next());
    } else if (a == "--hold") {
      o.kase = "hold";
      o.via = "notify";
      o.logPath = "-";
    } else if (a == "--first") {
      o.kase = "first";
      o.text = next();
    } else {
      throw std::runtime_error("unknown argument " + a);
    }
  }
  if ((o.via != "ei" && o.via != "notify") || o.logPath.empty() || o.kase.empty()) {
    throw std::runtime_error(
        "usage: orvex-ei-control --via ei|notify --log PATH [--connector C] "
        "(--type N | --tap X Y | --wheel N X Y | --first TEXT) | --hold");
  }
  return o;
}

// The evdev keys that type the text on the US layout (no modifiers).
std::vector<uint32_t> keysFor(const std::string& text) {
  const std::unique_ptr<orvex::keys::LayoutKeys> layout = orvex::keys::LayoutKeys::compile("us");
  if (!layout) throw std::runtime_error("the US layout does not compile");
  std::vector<uint32_t> keys;
  for (char c : text) {
    const auto stroke = layout->strokeFor(orvex::keys::LayoutKeys::keysymForCodePoint(
        static_cast<char32_t>(static_cast<unsigned char>(c))));
    if (!stroke || !stroke->modifiers.empty()) {
      throw std::runtime_error(std::string("not a plain layout character: ") + c);
    }
    keys.push_back(stroke->key);
  }
  return keys;
}

// The seat gets the session's keyboard and pointer and keeps them until the
// process ends (Mutter stops the session when our bus connection closes).
int hold(const Options& o) {
  RemoteDesktopSession session(monitorAtOrigin(o.connector));
  session.key(KEY_LEFTSHIFT, true);
  session.key(KEY_LEFTSHIFT, false);
  session.touchPointer();
  for (;;) pause();
}

// Moves the pointer to the point and waits until the window has seen it
// there. A motion into a still stage may wait for the shell's next frame
// before the window under it gets the pointer, so until the window reports a
// motion the pointer goes back and forth by a pixel every 20 ms (as a hand
// on a mouse would); then it goes to the point itself.
void pointAt(Poster& poster, LogTail& log, Point point, const Expectation& expect) {
  const auto deadline = Clock::now() + kQuietLimit;
  for (int step = 0; Clock::now() < deadline; ++step) {
    poster.motion(Point{point.x + step % 2, point.y});
    poster.sync();
    for (int i = 0; i < 20; ++i) {
      poster.service();
      for (const json& e : log.fresh()) {
        if (e.at("type") == "motion") {
          poster.motion(point);
          poster.sync();
          return;
        }
        expect.take(e);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

int run(const Options& o) {
  if (o.kase == "hold") return hold(o);
  LogTail log(o.logPath);
  json result{{"via", o.via}, {"case", o.kase}};
  std::string text = o.text;
  if (o.kase == "type") {
    const std::string pattern = "abcde fghij ";
    for (int i = 0; i < o.count; ++i) text += pattern[static_cast<size_t>(i) % pattern.size()];
  }
  const std::vector<uint32_t> keys = keysFor(text);

  const Clock::time_point setupStart = Clock::now();
  RemoteDesktopSession session(monitorAtOrigin(o.connector));
  std::unique_ptr<Poster> poster;
  if (o.via == "ei") {
    auto ei = std::make_unique<EiPoster>(session, o.point);
    result["devices"] = ei->deviceNames();
    poster = std::move(ei);
  } else {
    poster = std::make_unique<NotifyPoster>(session);
  }
  result["setup_ms"] = millisSince(setupStart);

  // What arrives, by case.
  std::string typed;
  int clicks = 0;
  int wheelEvents = 0;
  double wheelSteps = 0;
  bool wheelExact = true;
  json pressAt;
  Expectation expect;
  if (!keys.empty()) {
    expect.take = [&](const json& e) {
      if (e.at("type") == "keyPress" && !isModifier(e)) typed += e.value("text", "");
    };
    expect.done = [&] { return typed.size() >= text.size(); };
  } else if (o.kase == "tap") {
    expect.take = [&](const json& e) {
      if (e.at("type") == "buttonPress") pressAt = {e.at("x"), e.at("y")};
      if (e.at("type") == "buttonRelease") ++clicks;
    };
    expect.done = [&] { return clicks >= 1; };
  } else {
    expect.take = [&](const json& e) {
      if (e.at("type") != "scroll") return;
      ++wheelEvents;
      const double dy = e.at("dy").get<double>();
      wheelSteps += dy;
      if (dy != 1.0 || e.at("dx").get<double>() != 0.0) wheelExact = false;
    };
    expect.done = [&] { return wheelSteps >= o.count; };
  }

  const Clock::time_point start = Clock::now();
  if (!keys.empty()) {
    for (uint32_t k : keys) {
      poster->key(k, true);
      poster->key(k, false);
    }
  } else if (o.kase == "tap") {
    pointAt(*poster, log, o.point, expect);
    poster->button(BTN_LEFT, true);
    poster->button(BTN_LEFT, false);
  } else {
    pointAt(*poster, log, o.point, expect);
    for (int i = 0; i < o.count; ++i) {
      if (i > 0) std::this_thread::sleep_for(kWheelClickGap);
      poster->wheelDown();
    }
  }
  result["post_ms"] = millisSince(start);
  poster->sync();
  result["taken_ms"] = millisSince(start);

  double lastArrival = -1;
  Clock::time_point lastNews = Clock::now();
  while (!expect.done() && Clock::now() - lastNews < kQuietLimit) {
    poster->service();
    const std::vector<json> fresh = log.fresh();
    for (const json& e : fresh) expect.take(e);
    if (!fresh.empty()) {
      lastNews = Clock::now();
      lastArrival = millisSince(start);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  result["arrival_ms"] = lastArrival;
  if (!keys.empty()) {
    result["sent"] = text;
    result["typed"] = typed;
  } else if (o.kase == "tap") {
    result["clicks"] = clicks;
    result["press_at"] = pressAt;
  } else {
    result["sent"] = o.count;
    result["wheel_events"] = wheelEvents;
    result["wheel_steps"] = wheelSteps;
    result["one_step_each"] = wheelExact;
  }
  std::cout << result.dump() << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parse(argc, argv));
  } catch (const std::exception& e) {
    std::cerr << "orvex-ei-control: " << e.what() << "\n";
    return 1;
  }
}
