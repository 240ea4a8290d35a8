#pragma once

// Fakes of the input-posting service and of the pacing (sleeps and random
// draws). Both write into one shared log, so a test sees events and pauses
// in the order they happened. The pacing runs on a clock of its own that
// only its sleeps advance; its random draws are fixed.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/geometry.h"
#include "platform/input_events.h"
#include "sck-mjpeg/pacing.h"

namespace orvex::fakes {

struct InputCall {
  enum class Kind { activate, mouse, key, unicode, scroll, sleep, finish, releaseAll };
  Kind kind = Kind::sleep;
  int32_t pid = 0;      // activate
  uint32_t window = 0;  // activate
  MouseEventType mouseType = MouseEventType::moved;
  Point point;  // mouse
  MouseButton button = MouseButton::left;
  std::optional<int64_t> clickState;
  uint16_t key = 0;        // key
  bool down = false;       // key, unicode
  EventFlags flags = 0;    // key
  std::u16string units;    // unicode
  int32_t vertical = 0;    // scroll
  int32_t horizontal = 0;  // scroll
  uint32_t micros = 0;     // sleep
};

inline std::string utf8(const std::u16string& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

inline std::string formatNumber(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A compact description, such as "left-down 300,350 c2", "move 12.5,3",
// "key 0 down 0x120000", "unicode h up", "scroll -560 0", "sleep 24000".
inline std::string describe(const InputCall& call) {
  using Kind = InputCall::Kind;
  switch (call.kind) {
    case Kind::activate:
      return "activate " + std::to_string(call.pid) + " " + std::to_string(call.window);
    case Kind::mouse: {
      static const char* const names[] = {"",         "left-down", "left-up", "right-down",
                                          "right-up", "move",      "drag"};
      std::string text = names[static_cast<int>(call.mouseType)];
      text += " " + formatNumber(call.point.x) + "," + formatNumber(call.point.y);
      if (call.button == MouseButton::right) text += " right-button";
      if (call.clickState) text += " c" + std::to_string(*call.clickState);
      return text;
    }
    case Kind::key: {
      char flags[32];
      std::snprintf(flags, sizeof flags, "0x%llx", static_cast<unsigned long long>(call.flags));
      return "key " + std::to_string(call.key) + (call.down ? " down " : " up ") + flags;
    }
    case Kind::unicode:
      return "unicode " + utf8(call.units) + (call.down ? " down" : " up");
    case Kind::scroll:
      return "scroll " + std::to_string(call.vertical) + " " + std::to_string(call.horizontal);
    case Kind::sleep:
      return "sleep " + std::to_string(call.micros);
    case Kind::finish:
      return "finish";
    case Kind::releaseAll:
      return "release";
  }
  return "?";
}

using InputLog = std::vector<InputCall>;

class FakeInput final : public InputEventService {
 public:
  explicit FakeInput(InputLog& log) : log_(log) {}

  bool postingAllowed = true;
  // Where the pointer is; posted mouse events move it. Absent: unreadable.
  std::optional<Point> pointer = Point{0, 0};
  bool knowsApplication = true;
  // The first call this returns true for fails (returns false, posts nothing).
  std::function<bool(const InputCall&)> failWhen;
  // finish() blocks until releaseAll() is called from another thread;
  // finishWaiting tells that it has started to.
  bool finishWaitsForRelease = false;
  std::atomic<bool> finishWaiting = false;

  bool isPostingAllowed() override { return postingAllowed; }
  std::string postingRefusal() override { return "Input cannot be posted: no fake desktop."; }
  std::optional<Point> pointerLocation() override { return pointer; }

  bool activateApplication(int32_t pid, uint32_t window) override {
    if (!knowsApplication) return false;
    InputCall call;
    call.kind = InputCall::Kind::activate;
    call.pid = pid;
    call.window = window;
    return record(call);
  }

  bool postMouseEvent(MouseEventType type, Point point, MouseButton button,
                      std::optional<int64_t> clickState) override {
    InputCall call;
    call.kind = InputCall::Kind::mouse;
    call.mouseType = type;
    call.point = point;
    call.button = button;
    call.clickState = clickState;
    if (!record(call)) return false;
    if (pointer) pointer = point;
    return true;
  }

  bool postKeyEvent(uint16_t virtualKey, bool down, EventFlags flags) override {
    InputCall call;
    call.kind = InputCall::Kind::key;
    call.key = virtualKey;
    call.down = down;
    call.flags = flags;
    return record(call);
  }

  bool postUnicodeKeyEvent(const std::u16string& units, bool down) override {
    InputCall call;
    call.kind = InputCall::Kind::unicode;
    call.units = units;
    call.down = down;
    return record(call);
  }

  bool postScrollEvent(int32_t verticalPixels, int32_t horizontalPixels) override {
    InputCall call;
    call.kind = InputCall::Kind::scroll;
    call.vertical = verticalPixels;
    call.horizontal = horizontalPixels;
    return record(call);
  }

  void finish() override {
    if (finishWaitsForRelease) {
      std::unique_lock lock(mutex_);
      finishWaiting = true;
      released_.wait(lock, [this] { return releaseCount_ > 0; });
    }
    InputCall call;
    call.kind = InputCall::Kind::finish;
    record(call);
  }

  void releaseAll() override {
    InputCall call;
    call.kind = InputCall::Kind::releaseAll;
    record(call);
    std::lock_guard lock(mutex_);
    ++releaseCount_;
    released_.notify_all();
  }

 private:
  bool record(const InputCall& call) {
    std::lock_guard lock(mutex_);
    if (failWhen && failWhen(call)) {
      failWhen = nullptr;
      return false;
    }
    log_.push_back(call);
    return true;
  }

  InputLog& log_;
  std::mutex mutex_;  // guards log_, failWhen and releaseCount_
  std::condition_variable released_;
  int releaseCount_ = 0;
};

class FakePacing final : public sck::Pacing {
 public:
  explicit FakePacing(InputLog& log) : log_(log) {}

  // Every draw lands at this fraction of its interval: 0 the low end, 1 the
  // high end.
  double fraction = 0;
  uint64_t nowMicros = 0;
  std::vector<std::pair<double, double>> realDraws;  // intervals of uniform()

  void sleepMicros(uint32_t micros) override {
    nowMicros += micros;
    InputCall call;
    call.kind = InputCall::Kind::sleep;
    call.micros = micros;
    log_.push_back(call);
  }

  double uniform(double lo, double hi) override {
    realDraws.emplace_back(lo, hi);
    return fraction >= 1 ? hi : lo + (hi - lo) * fraction;
  }

  uint32_t uniformMicros(uint32_t lo, uint32_t hi) override {
    return lo + static_cast<uint32_t>(static_cast<double>(hi - lo) * fraction);
  }

 private:
  InputLog& log_;
};

// An input service and pacing writing into one log, in the order a
// gesture makes its calls and pauses.
struct InputRig {
  InputLog log;
  FakeInput input{log};
  FakePacing pacing{log};
};

inline std::vector<std::string> describeAll(const InputLog& log) {
  std::vector<std::string> lines;
  for (const InputCall& call : log) lines.push_back(describe(call));
  return lines;
}

}  // namespace orvex::fakes
