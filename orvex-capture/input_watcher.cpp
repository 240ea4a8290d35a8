#include "orvex-capture/input_watcher.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/numbers.h"
#include "common/unicode_text.h"
#include "orvex-capture/status_lines.h"

namespace orvex::capture {

namespace {

constexpr const char* kKeysNotLogged = "keys not logged: allow Input Monitoring for OrvexTerm";

struct ButtonBit {
  uint32_t bit;
  const char* name;
};
// Records come out in this order when several buttons change in one step;
// indexed by PointerButton.
constexpr ButtonBit kButtons[] = {{1u << 0, "left"}, {1u << 1, "right"}, {1u << 2, "middle"}};

struct ModifierFlag {
  EventFlags flag;
  const char* name;
};
constexpr ModifierFlag kModifiers[] = {
    {kFlagCommand, "cmd"}, {kFlagControl, "ctrl"}, {kFlagAlternate, "alt"}, {kFlagShift, "shift"}};

double rounded(double value, double scale) {
  return static_cast<double>(roundHalfAway(value * scale)) / scale;
}

double movieTime(double t) { return rounded(t, 1000); }

}  // namespace

std::string prefixOfUtf16Units(std::string_view utf8, size_t maxUnits) {
  const std::string text = sanitizedUtf8(utf8);
  size_t units = 0;
  size_t end = 0;
  while (end < text.size()) {
    const auto lead = static_cast<unsigned char>(text[end]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const size_t needed = length == 4 ? 2 : 1;  // beyond the BMP: a surrogate pair
    if (units + needed > maxUnits) break;
    units += needed;
    end += length;
  }
  return text.substr(0, end);
}

std::shared_ptr<InputWatcher> InputWatcher::create(const InputWatcherParams& params,
                                                   InputWatcherServices services) {
  return std::shared_ptr<InputWatcher>(new InputWatcher(params, std::move(services)));
}

InputWatcher::InputWatcher(const InputWatcherParams& params, InputWatcherServices services)
    : services_(std::move(services)),
      windowID_(params.windowID),
      crop_(params.crop),
      rect_(params.rect) {}

void InputWatcher::start(ListenFor listen) {
  if (timerCancelled_.load()) return;
  // A stop racing this start leaves nothing behind: following after
  // stopFollowing() sets up nothing.
  services_.pointer->startFollowing();
  if (listen.clicks && !services_.buttonsNotLogged.empty()) {
    sampleButtons_ = false;  // what cannot be observed is not made up
    emit({{"event", "warning"}, {"warning", services_.buttonsNotLogged}});
  }
  nextTickNanos_ = services_.clock->nowNanos();
  std::weak_ptr<InputWatcher> weak = weak_from_this();
  services_.runAfter(std::chrono::nanoseconds(0), [weak] {
    if (auto self = weak.lock()) self->tick();
  });
  if (listen.clicks || listen.keys) startTap(listen);
}

void InputWatcher::cancelTimer() {
  timerCancelled_.store(true);
  services_.pointer->stopFollowing();
}

// A fixed 16 ms grid from the start: a late tick does not push the later
// ones back, and ticks missed while the loop was busy are skipped, not
// made up in a burst.
void InputWatcher::tick() {
  if (timerCancelled_.load()) return;
  if (tapStarted_) {
    const double now = hostNow(*services_.clock);
    const std::optional<double> exchanged = serverClock_.exchangedAt();
    if (!exchanged ||
        now - *exchanged >= std::chrono::duration<double>(kServerClockRefresh).count()) {
      refreshServerClock();
    }
    // Events that already came in are written before this sample's records.
    services_.tap->deliverPending();
  }
  sample();
  if (timerCancelled_.load()) return;
  const uint64_t interval =
      std::chrono::duration_cast<std::chrono::nanoseconds>(kInputSampleInterval).count();
  const uint64_t now = services_.clock->nowNanos();
  nextTickNanos_ += interval;
  if (nextTickNanos_ <= now) nextTickNanos_ += ((now - nextTickNanos_) / interval + 1) * interval;
  std::weak_ptr<InputWatcher> weak = weak_from_this();
  services_.runAfter(std::chrono::nanoseconds(nextTickNanos_ - now), [weak] {
    if (auto self = weak.lock()) self->tick();
  });
}

JsonObject InputWatcher::base(std::string_view type, Point p, double t) const {
  JsonObject record = {{"type", std::string(type)},
                       {"t", movieTime(t)},
                       {"x", static_cast<double>(roundHalfAway(p.x))},
                       {"y", static_cast<double>(roundHalfAway(p.y))}};
  if (rect_.width > 0 && rect_.height > 0) {
    record.emplace_back("nx", rounded((p.x - rect_.x) / rect_.width, 10000));
    record.emplace_back("ny", rounded((p.y - rect_.y) / rect_.height, 10000));
  }
  return record;
}

void InputWatcher::writeBoundsIfMoved(double t) {
  std::optional<Rect> bounds = services_.windowBounds(*windowID_);
  if (!bounds) return;  // gone: the rectangle stays as it was
  const Rect moved = cropInsets(*bounds, crop_);
  if (moved == rect_) return;
  rect_ = moved;
  JsonObject record = {{"type", "bounds"}, {"t", movieTime(t)}};
  for (JsonMember& member : rectDict(rect_)) record.push_back(std::move(member));
  services_.log->write(record);
}

void InputWatcher::sample() {
  const std::optional<double> t = services_.videoSeconds(hostNow(*services_.clock));
  if (!t) return;
  ++tick_;
  if (windowID_ && tick_ % kBoundsCadence == 0) writeBoundsIfMoved(*t);

  // An unreadable pointer (the server went away) gives no records rather
  // than a jump to a made-up position or a release of the held buttons.
  const std::optional<PointerReading> reading = services_.pointer->read();
  if (!reading) return;
  const Point p = reading->location;
  const uint32_t buttons = reading->buttons;

  if (p.x != lastPos_.x || p.y != lastPos_.y) {
    JsonObject record = base("cursor", p, *t);
    if (tick_ % kShapeCadence == 0 || lastShape_.empty()) {
      std::string shape = services_.pointer->cursorShape();
      if (shape != lastShape_) {
        lastShape_ = shape;
        record.emplace_back("shape", std::move(shape));
      }
    }
    services_.log->write(record);
    lastPos_ = p;
  }

  if (sampleButtons_ && buttons != lastButtons_) {
    for (const ButtonBit& button : kButtons) {
      if (((buttons ^ lastButtons_) & button.bit) == 0) continue;
      const bool down = (buttons & button.bit) != 0;
      JsonObject record = base(down ? "down" : "up", p, *t);
      record.emplace_back("button", button.name);
      if (down) record.emplace_back("shape", services_.pointer->cursorShape());
      services_.log->write(record);
    }
    lastButtons_ = buttons;
  }
}

void InputWatcher::startTap(ListenFor listen) {
  std::weak_ptr<InputWatcher> weak = weak_from_this();
  tapStarted_ =
      services_.tap != nullptr && services_.tap->start(listen.keys, [weak](const TapEvent& event) {
        if (auto self = weak.lock()) self->handle(event);
      });
  logKeys_ = listen.keys && tapStarted_;
  if (!tapStarted_ && listen.keys) {
    const std::string text =
        services_.keysNotLogged.empty() ? kKeysNotLogged : services_.keysNotLogged;
    emit({{"event", "warning"}, {"warning", text}});
  }
  if (!tapStarted_) return;
  sampleButtons_ = false;
  refreshServerClock();
}

void InputWatcher::refreshServerClock() {
  if (!tapStarted_) return;
  const double before = hostNow(*services_.clock);
  const std::optional<uint32_t> server = services_.tap->serverTime();
  const double after = hostNow(*services_.clock);
  if (server) serverClock_.addExchange(before, after, *server);
}

double InputWatcher::hostTimeOf(uint32_t serverTime) {
  const double handled = hostNow(*services_.clock);
  // Without a reading of the server's clock the event is as old as its
  // arrival. It cannot be younger than that, whatever the mapping says, and
  // the server sends events in the order they happened.
  double host = std::min(serverClock_.hostSeconds(serverTime).value_or(handled), handled);
  host = std::max(host, lastEventHost_);
  lastEventHost_ = host;
  return host;
}

void InputWatcher::handle(const TapEvent& event) {
  if (event.kind == TapEvent::Kind::stopped) {
    // Said once; the recording goes on, with what sampling still reads.
    if (!tapStopped_) emit({{"event", "warning"}, {"warning", event.text}});
    tapStopped_ = true;
    return;
  }
  if (event.kind == TapEvent::Kind::tapDisabled) {
    if (tapStarted_ && services_.videoSeconds(hostNow(*services_.clock))) {
      services_.tap->reenable();
    }
    return;
  }
  const std::optional<double> t = services_.videoSecondsThen(hostTimeOf(event.serverTime));
  if (!t) return;
  switch (event.kind) {
    case TapEvent::Kind::tapDisabled:
    case TapEvent::Kind::stopped:
      return;
    case TapEvent::Kind::buttonDown:
    case TapEvent::Kind::buttonUp: {
      const bool down = event.kind == TapEvent::Kind::buttonDown;
      JsonObject record = base(down ? "down" : "up", event.location, *t);
      record.emplace_back("button", kButtons[static_cast<size_t>(event.button)].name);
      if (down) record.emplace_back("shape", services_.pointer->cursorShape());
      services_.log->write(record);
      return;
    }
    case TapEvent::Kind::keyDown: {
      if (!logKeys_) return;
      JsonArray mods;
      for (const ModifierFlag& modifier : kModifiers) {
        if ((event.flags & modifier.flag) != 0) mods.emplace_back(modifier.name);
      }
      JsonObject record = {{"type", "key"},
                           {"t", movieTime(*t)},
                           {"code", static_cast<int64_t>(event.keyCode)},
                           {"mods", std::move(mods)}};
      std::string text = prefixOfUtf16Units(event.text, 4);
      if (!text.empty()) record.emplace_back("key", std::move(text));
      services_.log->write(record);
      return;
    }
    case TapEvent::Kind::scrollWheel: {
      if (!logKeys_) return;
      JsonObject record = base("scroll", event.location, *t);
      record.emplace_back("dy", static_cast<int64_t>(event.scrollDeltaY));
      record.emplace_back("dx", static_cast<int64_t>(event.scrollDeltaX));
      services_.log->write(record);
      return;
    }
  }
}

}  // namespace orvex::capture
