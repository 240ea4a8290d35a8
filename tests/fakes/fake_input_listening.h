#pragma once

// The pointer and the event tap as the test sets them: the pointer reports
// what the test put there and counts the shape queries and the starts and
// stops of following it; the tap keeps the
// callback so the test can deliver events, reads the server's clock through
// the test's function, and records starts, re-enables and clock reads.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/input_listening.h"

namespace orvex::fakes {

class FakePointer final : public PointerState {
 public:
  std::optional<PointerReading> reading = PointerReading{{0, 0}, 0};  // absent: unreadable
  std::string shape = "arrow";
  int shapeQueries = 0;
  int reads = 0;
  int followStarts = 0;
  int followStops = 0;
  std::function<void()> onRead;  // runs inside read(), e.g. to move the clock

  void moveTo(double x, double y) {
    if (!reading) reading = PointerReading{};
    reading->location = {x, y};
  }
  void setButtons(uint32_t buttons) {
    if (!reading) reading = PointerReading{};
    reading->buttons = buttons;
  }

  std::optional<PointerReading> read() override {
    ++reads;
    if (onRead) onRead();
    return reading;
  }
  std::string cursorShape() override {
    ++shapeQueries;
    return shape;
  }
  void startFollowing() override { ++followStarts; }
  void stopFollowing() override { ++followStops; }
};

class FakeEventTap final : public EventTap {
 public:
  bool allowed = true;
  int starts = 0;
  int reenables = 0;
  int pendingDeliveries = 0;
  bool keysAndWheel = false;  // as the last start() asked
  // The server's clock as the test runs it; absent: a server that cannot tell.
  std::function<std::optional<uint32_t>()> readServerTime;
  int serverTimeReads = 0;

  bool start(bool keys, std::function<void(const TapEvent&)> callback) override {
    ++starts;
    keysAndWheel = keys;
    if (!allowed) return false;
    callback_ = std::move(callback);
    return true;
  }
  void reenable() override { ++reenables; }
  std::optional<uint32_t> serverTime() override {
    ++serverTimeReads;
    if (!readServerTime) return std::nullopt;
    return readServerTime();
  }
  void deliverPending() override { ++pendingDeliveries; }

  bool started() const { return static_cast<bool>(callback_); }
  void deliver(const TapEvent& event) {
    if (callback_) callback_(event);
  }

 private:
  std::function<void(const TapEvent&)> callback_;
};

}  // namespace orvex::fakes
