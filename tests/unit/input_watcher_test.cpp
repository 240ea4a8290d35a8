#include "orvex-capture/input_watcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "orvex-capture/recorder.h"
#include "tests/fakes/fake_capture_stream.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_input_listening.h"
#include "tests/fakes/fake_movie_writer.h"
#include "tests/fakes/fake_run_loop.h"
#include "tests/fakes/status_capture.h"

namespace orvex::capture {
namespace {

using nlohmann::json;

constexpr double kStep = 0.016;

TapEvent key(uint16_t code, std::string text, EventFlags flags = 0) {
  TapEvent e;
  e.kind = TapEvent::Kind::keyDown;
  e.keyCode = code;
  e.text = std::move(text);
  e.flags = flags;
  return e;
}

TapEvent button(TapEvent::Kind kind, PointerButton which, Point at, uint32_t serverTime = 0) {
  TapEvent e;
  e.kind = kind;
  e.button = which;
  e.location = at;
  e.serverTime = serverTime;
  return e;
}

TapEvent scroll(Point at, int32_t dy, int32_t dx) {
  TapEvent e;
  e.kind = TapEvent::Kind::scrollWheel;
  e.location = at;
  e.scrollDeltaY = dy;
  e.scrollDeltaX = dx;
  return e;
}

class InputWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/input-watcher-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/events.jsonl";
  }
  void TearDown() override {
    watcher_.reset();
    log_.reset();
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }

  std::string keysNotLogged_;
  std::string buttonsNotLogged_;
  InputWatcher& make(InputWatcherParams params, bool withTap = true) {
    log_ = std::make_unique<EventLog>(path_);
    InputWatcherServices s;
    s.videoSeconds = [this](double host) -> std::optional<double> {
      if (!movieStart_ || paused_) return std::nullopt;
      return std::max(0.0, host - *movieStart_);
    };
    s.videoSecondsThen = [this](double host) -> std::optional<double> {
      if (!movieStart_ || paused_ || host < *movieStart_) return std::nullopt;
      return host - *movieStart_;
    };
    if (recorder_ != nullptr) {
      s.videoSeconds = [rec = recorder_](double host) { return rec->videoSeconds(host); };
      s.videoSecondsThen = [rec = recorder_](double host) { return rec->videoSecondsThen(host); };
    }
    s.log = log_.get();
    s.clock = &clock_;
    s.pointer = &pointer_;
    s.tap = withTap ? &tap_ : nullptr;
    s.keysNotLogged = keysNotLogged_;
    s.buttonsNotLogged = buttonsNotLogged_;
    s.windowBounds = [this](uint32_t id) {
      boundsQueries_.push_back(id);
      return bounds_;
    };
    s.runAfter = [this](std::chrono::nanoseconds delay, std::function<void()> task) {
      loop_.after(delay, std::move(task));
    };
    watcher_ = InputWatcher::create(params, s);
    return *watcher_;
  }

  std::vector<std::string> lines() const {
    std::ifstream in(path_, std::ios::binary);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }
  std::vector<json> records() const {
    std::vector<json> all;
    for (const std::string& line : lines()) all.push_back(json::parse(line));
    return all;
  }
  std::vector<std::string> types() const {
    std::vector<std::string> all;
    for (const json& r : records()) all.push_back(r.value("type", ""));
    return all;
  }

  fakes::FakeClock clock_{100.0};
  fakes::FakeRunLoop loop_{clock_};
  fakes::FakePointer pointer_;
  fakes::FakeEventTap tap_;
  fakes::StatusCapture status_;
  std::optional<double> movieStart_ = 100.0;  // host time of the first frame
  Recorder* recorder_ = nullptr;              // when set, the timeline instead of the two above
  bool paused_ = false;
  std::optional<Rect> bounds_;
  std::vector<uint32_t> boundsQueries_;
  std::unique_ptr<EventLog> log_;
  std::shared_ptr<InputWatcher> watcher_;
  std::string dir_;
  std::string path_;
};

TEST_F(InputWatcherTest, BaseRoundsHalvesAwayFromZeroAndPlacesThePointerInTheRectangle) {
  struct Case {
    Rect rect;
    Point p;
    double t;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // The worked example.
      {{100, 50, 800, 600},
       {500.4, 350.6},
       1.23456,
       R"({"nx":0.5005,"ny":0.501,"t":1.235,"type":"cursor","x":500,"y":351})"},
      {{0, 0, 10, 10},
       {2.5, -2.5},
       0.0625,
       R"({"nx":0.25,"ny":-0.25,"t":0.063,"type":"cursor","x":3,"y":-3})"},
      // Left of and below the window.
      {{100, 100, 200, 100},
       {50, 250},
       2,
       R"({"nx":-0.25,"ny":1.5,"t":2,"type":"cursor","x":50,"y":250})"},
      // No size, no relative position.
      {{100, 100, 0, 600}, {120, 130}, 3, R"({"t":3,"type":"cursor","x":120,"y":130})"},
      {{100, 100, 600, 0}, {120, 130}, 3, R"({"t":3,"type":"cursor","x":120,"y":130})"},
  };
  for (const Case& c : cases) {
    InputWatcher& watcher = make({c.rect, std::nullopt, std::nullopt});
    EXPECT_EQ(toJson(watcher.base("cursor", c.p, c.t), {true}), c.expected);
  }
}

TEST_F(InputWatcherTest, FirstSampleWritesTheCursorWithItsShapeLaterShapesOnlyEverySixth) {
  InputWatcher& watcher = make({{0, 0, 1000, 1000}, std::nullopt, std::nullopt});
  pointer_.moveTo(10, 20);
  watcher.start({});
  loop_.advance(0);  // the first sample comes at once
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0],
            R"({"nx":0.01,"ny":0.02,"shape":"arrow","t":0,"type":"cursor","x":10,"y":20})");
  EXPECT_EQ(pointer_.shapeQueries, 1);

  // The cursor turns into a text cursor; moves on samples 2 to 5 do not look.
  pointer_.shape = "text";
  for (int sample = 2; sample <= 6; ++sample) {
    pointer_.moveTo(10 + sample, 20);
    loop_.advance(kStep);
  }
  std::vector<json> r = records();
  ASSERT_EQ(r.size(), 6u);
  for (size_t i = 1; i < 5; ++i) EXPECT_FALSE(r[i].contains("shape")) << r[i];
  EXPECT_EQ(r[5]["shape"], "text");
  EXPECT_EQ(pointer_.shapeQueries, 2);
  EXPECT_DOUBLE_EQ(r[5]["t"], 0.08);

  // Standing still writes nothing; the same shape is not repeated.
  for (int sample = 7; sample <= 12; ++sample) loop_.advance(kStep);
  EXPECT_EQ(records().size(), 6u);
  for (int sample = 13; sample <= 18; ++sample) {
    pointer_.moveTo(500 + sample, 500);
    loop_.advance(kStep);
  }
  std::vector<json> all = records();
  ASSERT_EQ(all.size(), 12u);
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].contains("shape"), i == 0 || i == 5);
  EXPECT_EQ(pointer_.shapeQueries, 3);  // samples 1, 6 and 18
}

TEST_F(InputWatcherTest, NothingBeforeTheFirstFrameOrWhilePausedAndTheCadencesPauseToo) {
  movieStart_.reset();
  InputWatcher& watcher = make({{0, 0, 800, 600}, 42u, std::nullopt});
  bounds_ = Rect{0, 0, 800, 600};
  watcher.start({true, true});
  loop_.advance(0);
  for (int i = 0; i < 9; ++i) {
    pointer_.moveTo(i, i);
    pointer_.setButtons(i % 2);
    loop_.advance(kStep);
  }
  tap_.deliver(key(0, "a"));
  EXPECT_TRUE(lines().empty());

  movieStart_ = clock_.nowSeconds();
  for (int i = 0; i < 20; ++i) loop_.advance(kStep);  // running samples 1 to 20
  paused_ = true;
  for (int i = 0; i < 15; ++i) {
    pointer_.moveTo(300 + i, 300);
    pointer_.setButtons(i % 2);
    loop_.advance(kStep);
  }
  const size_t beforePause = lines().size();
  EXPECT_GT(beforePause, 0u);
  EXPECT_TRUE(boundsQueries_.empty());
  paused_ = false;
  pointer_.setButtons(0);
  for (int i = 0; i < 9; ++i) loop_.advance(kStep);  // running samples 21 to 29
  EXPECT_TRUE(boundsQueries_.empty());
  loop_.advance(kStep);  // the 30th running sample
  EXPECT_EQ(boundsQueries_, std::vector<uint32_t>{42u});
  // The position reached during the pause is written after it, once.
  EXPECT_EQ(lines().size(), beforePause + 1);
}

// Without the tap (refused, or no listening asked for) the buttons are
// sampled with the pointer.
TEST_F(InputWatcherTest, SampledButtonsGoDownAndUpInButtonOrderWithTheShapeOnDown) {
  InputWatcher& watcher = make({{0, 0, 100, 100}, std::nullopt, std::nullopt});
  pointer_.moveTo(50, 50);
  pointer_.setButtons(0b001);  // held when the movie starts
  pointer_.shape = "pointer";
  watcher.start({});
  loop_.advance(0);
  EXPECT_EQ(types(), (std::vector<std::string>{"cursor", "down"}));
  EXPECT_EQ(
      lines()[1],
      R"({"button":"left","nx":0.5,"ny":0.5,"shape":"pointer","t":0,"type":"down","x":50,"y":50})");

  pointer_.setButtons(0b110);  // left up, right and middle down in one step
  loop_.advance(kStep);
  pointer_.setButtons(0b1000);  // only a higher button: tracked, never written
  loop_.advance(kStep);
  pointer_.setButtons(0b1000);
  loop_.advance(kStep);
  std::vector<json> r = records();
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[2]["type"], "up");
  EXPECT_EQ(r[2]["button"], "left");
  EXPECT_FALSE(r[2].contains("shape"));
  EXPECT_EQ(r[3]["type"], "down");
  EXPECT_EQ(r[3]["button"], "right");
  EXPECT_EQ(r[4]["type"], "down");
  EXPECT_EQ(r[4]["button"], "middle");
  EXPECT_EQ(r[4]["shape"], "pointer");
  EXPECT_EQ(r[5]["type"], "up");
  EXPECT_EQ(r[5]["button"], "right");
  EXPECT_EQ(r[6]["type"], "up");
  EXPECT_EQ(r[6]["button"], "middle");
  EXPECT_EQ(r[6]["t"], 0.032);
}

TEST_F(InputWatcherTest, AnUnreadablePointerWritesNoPointerRecords) {
  InputWatcher& watcher = make({{0, 0, 100, 100}, std::nullopt, std::nullopt});
  pointer_.moveTo(10, 10);
  pointer_.setButtons(1);
  watcher.start({});
  loop_.advance(0);
  ASSERT_EQ(types(), (std::vector<std::string>{"cursor", "down"}));
  pointer_.reading.reset();
  for (int i = 0; i < 5; ++i) loop_.advance(kStep);
  EXPECT_EQ(lines().size(), 2u);  // no jump to (0, 0), no "up"
}

TEST_F(InputWatcherTest, BoundsFollowTheWindowEveryThirtiethSampleWithTheCropApplied) {
  const CropInsets crop{10, 20, 30, 40};  // top, right, bottom, left
  bounds_ = Rect{100, 100, 400, 300};
  InputWatcher& watcher = make({cropInsets(*bounds_, crop), 7u, crop});
  pointer_.moveTo(140, 110);
  watcher.start({});
  loop_.advance(0);
  for (int i = 2; i <= 30; ++i) loop_.advance(kStep);
  EXPECT_EQ(boundsQueries_, std::vector<uint32_t>{7u});  // unchanged: no record
  EXPECT_EQ(types(), std::vector<std::string>{"cursor"});

  bounds_ = Rect{200, 150, 400, 300};  // moved
  for (int i = 31; i <= 59; ++i) loop_.advance(kStep);
  pointer_.moveTo(240, 160);
  pointer_.setButtons(1);
  loop_.advance(kStep);  // the 60th: bounds, cursor, down in this order
  EXPECT_EQ(boundsQueries_.size(), 2u);
  const std::vector<std::string> l = lines();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[1], R"({"h":260,"t":0.944,"type":"bounds","w":340,"x":240,"y":160})");
  EXPECT_EQ(json::parse(l[2])["type"], "cursor");
  EXPECT_EQ(json::parse(l[2])["nx"], 0);  // relative to the new rectangle
  EXPECT_EQ(json::parse(l[3])["type"], "down");
  EXPECT_EQ(watcher.rect(), (Rect{240, 160, 340, 260}));

  bounds_.reset();  // the window is gone: the rectangle stays
  for (int i = 61; i <= 90; ++i) loop_.advance(kStep);
  EXPECT_EQ(boundsQueries_.size(), 3u);
  EXPECT_EQ(lines().size(), 4u);
  EXPECT_EQ(watcher.rect(), (Rect{240, 160, 340, 260}));
}

TEST_F(InputWatcherTest, DisplayAndAreaRecordingsNeverAskForBounds) {
  InputWatcher& watcher = make({{0, 0, 1280, 800}, std::nullopt, std::nullopt});
  bounds_ = Rect{5, 5, 50, 50};
  watcher.start({});
  for (int i = 0; i < 100; ++i) loop_.advance(kStep);
  EXPECT_TRUE(boundsQueries_.empty());
  for (const std::string& type : types()) EXPECT_NE(type, "bounds");
}

TEST_F(InputWatcherTest, KeysCarryCodeModifiersInOrderAndAtMostFourUnitsOfText) {
  InputWatcher& watcher = make({{0, 0, 200, 100}, std::nullopt, std::nullopt});
  pointer_.reading.reset();  // keep the log to the tap's records
  watcher.start({true, true});
  ASSERT_TRUE(tap_.started());
  struct Case {
    TapEvent event;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {key(0, "a"), R"({"code":0,"key":"a","mods":[],"t":0.5,"type":"key"})"},
      {key(0, "A", kFlagShift | kFlagCommand),
       R"({"code":0,"key":"A","mods":["cmd","shift"],"t":0.5,"type":"key"})"},
      {key(122, "", kFlagShift | kFlagAlternate | kFlagControl | kFlagCommand),
       R"({"code":122,"mods":["cmd","ctrl","alt","shift"],"t":0.5,"type":"key"})"},
      {key(kNoVirtualKey, "\xC3\xA9"),
       R"({"code":65535,"key":"é","mods":[],"t":0.5,"type":"key"})"},
      {key(1, "abcde"), R"({"code":1,"key":"abcd","mods":[],"t":0.5,"type":"key"})"},
      // Two characters beyond the BMP fill the four units; a third does not fit.
      {key(2, "\xF0\x9F\x98\x80\xF0\x9F\x98\x81x"),
       R"({"code":2,"key":"😀😁","mods":[],"t":0.5,"type":"key"})"},
      {key(3, "a\xF0\x9F\x98\x80\xF0\x9F\x98\x81"),
       R"({"code":3,"key":"a😀","mods":[],"t":0.5,"type":"key"})"},
      {key(4, "/"), R"({"code":4,"key":"\/","mods":[],"t":0.5,"type":"key"})"},
      {scroll({50.5, 25}, -1, 0),
       R"({"dx":0,"dy":-1,"nx":0.2525,"ny":0.25,"t":0.5,"type":"scroll","x":51,"y":25})"},
      {scroll({-10, 200}, 0, 3),
       R"({"dx":3,"dy":0,"nx":-0.05,"ny":2,"t":0.5,"type":"scroll","x":-10,"y":200})"},
  };
  clock_.advance(0.5);
  for (const Case& c : cases) tap_.deliver(c.event);
  const std::vector<std::string> l = lines();
  ASSERT_EQ(l.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(l[i], cases[i].expected);
  EXPECT_TRUE(status_.lines().empty());
}

TEST_F(InputWatcherTest, TapEventsBeforeTheFirstFrameOrWhilePausedAreDropped) {
  movieStart_.reset();
  InputWatcher& watcher = make({{0, 0, 200, 100}, std::nullopt, std::nullopt});
  pointer_.reading.reset();
  watcher.start({true, true});
  TapEvent disabled;
  disabled.kind = TapEvent::Kind::tapDisabled;
  tap_.deliver(key(0, "a"));
  tap_.deliver(scroll({1, 1}, 1, 0));
  tap_.deliver(disabled);
  EXPECT_EQ(tap_.reenables, 0);  // the notice too is ignored before the movie runs
  movieStart_ = clock_.nowSeconds();
  paused_ = true;
  tap_.deliver(key(0, "a"));
  tap_.deliver(scroll({1, 1}, 1, 0));
  EXPECT_TRUE(lines().empty());
  paused_ = false;
  tap_.deliver(disabled);
  EXPECT_EQ(tap_.reenables, 1);
  EXPECT_TRUE(lines().empty());  // the notice is no record
  tap_.deliver(key(0, "a"));
  EXPECT_EQ(types(), std::vector<std::string>{"key"});
}

TEST_F(InputWatcherTest, ASourceThatStopsWarnsOnceAndTheRecordingGoesOn) {
  InputWatcher& watcher = make({{0, 0, 200, 100}, std::nullopt, std::nullopt});
  watcher.start({true, true});
  const size_t before = status_.lines().size();
  TapEvent stopped;
  stopped.kind = TapEvent::Kind::stopped;
  stopped.text = "events not logged from here on: the source stopped";
  // Said once, whether or not the movie runs, however often it comes.
  tap_.deliver(stopped);
  tap_.deliver(stopped);
  movieStart_.reset();
  tap_.deliver(stopped);
  const std::vector<std::string> status = status_.lines();
  ASSERT_EQ(status.size(), before + 1);
  EXPECT_EQ(status.back(),
            "{\"event\":\"warning\",\"warning\":\"events not logged from here on: the source "
            "stopped\"}\n");
  EXPECT_EQ(tap_.reenables, 0);
  EXPECT_TRUE(lines().empty());  // the notice is no record
  // Sampling goes on with what it still reads.
  movieStart_ = clock_.nowSeconds();
  pointer_.moveTo(20, 20);
  loop_.advance(kStep);
  EXPECT_EQ(types(), std::vector<std::string>{"cursor"});
}

TEST_F(InputWatcherTest, ARefusedTapWarnsOnceAndPointerRecordsGoOn) {
  struct Case {
    bool withTap;
    bool allowed;
    std::string text;      // the desktop's own warning; empty: the default
    std::string expected;  // as the status line writes it
  };
  const std::string permission = "keys not logged: allow Input Monitoring for OrvexTerm";
  const std::string desktop =
      "keys not logged: the orvex GNOME Shell extension does not report them; reinstall it with "
      "scripts/install-gnome-extension.sh and log in again";
  const std::string written =
      "keys not logged: the orvex GNOME Shell extension does not report them; reinstall it with "
      "scripts\\/install-gnome-extension.sh and log in again";
  for (const Case& c : {Case{true, false, "", permission}, Case{false, true, "", permission},
                        Case{false, true, desktop, written}}) {
    const size_t before = status_.lines().size();
    tap_.allowed = c.allowed;
    keysNotLogged_ = c.text;
    InputWatcher& watcher = make({{0, 0, 200, 100}, std::nullopt, std::nullopt}, c.withTap);
    watcher.start({true, true});
    const std::vector<std::string> status = status_.lines();
    ASSERT_EQ(status.size(), before + 1);
    EXPECT_EQ(status.back(), "{\"event\":\"warning\",\"warning\":\"" + c.expected + "\"}\n");
    tap_.deliver(key(0, "a"));
    pointer_.moveTo(20, 20);
    loop_.advance(kStep);
    EXPECT_EQ(types(), std::vector<std::string>{"cursor"});
    // Clicks fall back to sampling.
    pointer_.setButtons(1);
    loop_.advance(kStep);
    pointer_.setButtons(0);
    loop_.advance(kStep);
    EXPECT_EQ(types(), (std::vector<std::string>{"cursor", "down", "up"}));
    pointer_.setButtons(0);
  }
}

TEST_F(InputWatcherTest, UnobservableButtonsWarnOnceWithEventsAndAreNeverMadeUp) {
  struct Case {
    ListenFor listen;
    bool withTap;
    std::vector<std::string> warnings;  // in this order
  };
  const std::string buttons = "buttons not logged: nobody may observe them";
  const std::string keys = "keys not logged: nobody may observe them";
  buttonsNotLogged_ = buttons;
  keysNotLogged_ = keys;
  const std::vector<Case> cases = {
      {{false, false}, false, {}},
      {{true, false}, false, {buttons}},
      {{true, true}, false, {buttons, keys}},
      // A tap that delivers nothing the log records still leaves the
      // buttons unobserved.
      {{true, false}, true, {buttons}},
  };
  for (const Case& c : cases) {
    const size_t before = status_.lines().size();
    InputWatcher& watcher = make({{0, 0, 200, 100}, std::nullopt, std::nullopt}, c.withTap);
    pointer_.moveTo(20, 20);
    pointer_.setButtons(0);
    watcher.start(c.listen);
    loop_.advance(kStep);
    pointer_.setButtons(1);  // whatever the pointer claims: nothing is pretended
    pointer_.moveTo(30, 20);
    loop_.advance(kStep);
    std::vector<std::string> status = status_.lines();
    status.erase(status.begin(), status.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<std::string> expected;
    for (const std::string& w : c.warnings) {
      expected.push_back("{\"event\":\"warning\",\"warning\":\"" + w + "\"}\n");
    }
    EXPECT_EQ(status, expected);
    const std::vector<std::string> logged =
        c.listen.clicks ? std::vector<std::string>{"cursor", "cursor"}
                        : std::vector<std::string>{"cursor", "cursor", "down"};
    EXPECT_EQ(types(), logged);
  }
}

TEST_F(InputWatcherTest, FollowingThePointerStartsWithTheWatcherAndIsGivenBackAtTheStop) {
  InputWatcher& watcher = make({{0, 0, 200, 100}, std::nullopt, std::nullopt});
  EXPECT_EQ(pointer_.followStarts, 0);
  watcher.start({true, false});
  EXPECT_EQ(pointer_.followStarts, 1);
  EXPECT_EQ(pointer_.reads, 0);  // set up before the first read
  loop_.advance(kStep);
  EXPECT_EQ(pointer_.followStops, 0);
  watcher.cancelTimer();
  EXPECT_EQ(pointer_.followStops, 1);

  // A stop that came first: nothing is set up, and the stop still gives
  // back (the desktop's pointer ignores a start after it).
  InputWatcher& late = make({{0, 0, 200, 100}, std::nullopt, std::nullopt});
  late.cancelTimer();
  late.start({true, false});
  EXPECT_EQ(pointer_.followStarts, 1);
  EXPECT_EQ(pointer_.followStops, 2);
}

TEST_F(InputWatcherTest, TheTapListensForClicksWithEventsAndForKeysOnlyWithKeys) {
  struct Case {
    ListenFor listen;
    int starts;
    bool keysAsked;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      // Sampled: the tap's events never come.
      {{false, false}, 0, false, {"cursor", "down"}},
      {{true, false}, 1, false, {"cursor", "down", "up"}},
      {{true, true}, 1, true, {"cursor", "down", "key", "scroll", "up"}},
  };
  for (const Case& c : cases) {
    const int starts = tap_.starts;
    InputWatcher& watcher = make({{0, 0, 200, 100}, std::nullopt, std::nullopt});
    pointer_.setButtons(0);
    watcher.start(c.listen);
    loop_.advance(0.1);
    EXPECT_EQ(tap_.starts - starts, c.starts);
    EXPECT_EQ(tap_.keysAndWheel, c.keysAsked);
    tap_.deliver(button(TapEvent::Kind::buttonDown, PointerButton::left, {5, 5}));
    tap_.deliver(key(0, "a"));
    tap_.deliver(scroll({5, 5}, 1, 0));
    tap_.deliver(button(TapEvent::Kind::buttonUp, PointerButton::left, {5, 5}));
    pointer_.setButtons(1);  // a sampled press shows only without the tap
    loop_.advance(kStep);
    EXPECT_EQ(types(), c.logged);
  }
  EXPECT_TRUE(status_.lines().empty());
}

TEST_F(InputWatcherTest, TheTimerFiresAtOnceThenEverySixteenMillisecondsUntilCancelled) {
  InputWatcher& watcher = make({{0, 0, 200, 100}, std::nullopt, std::nullopt});
  watcher.start({});
  loop_.advance(0.16);
  EXPECT_EQ(pointer_.reads, 11);  // at 0, 16, ..., 160 ms
  ASSERT_GE(loop_.delays.size(), 2u);
  EXPECT_EQ(loop_.delays[0], std::chrono::nanoseconds(0));
  for (size_t i = 1; i < loop_.delays.size(); ++i) {
    EXPECT_EQ(loop_.delays[i], std::chrono::milliseconds(16));
  }

  // A sample that holds the loop for 40 ms: the ticks it missed are skipped
  // and the next one is back on the 16 ms grid.
  pointer_.onRead = [this] {
    pointer_.onRead = nullptr;
    clock_.advance(0.040);
  };
  loop_.advance(0.016);
  EXPECT_EQ(loop_.delays.back(), std::chrono::milliseconds(8));

  const int reads = pointer_.reads;
  watcher.cancelTimer();
  loop_.advance(1.0);
  EXPECT_EQ(pointer_.reads, reads);
  EXPECT_EQ(loop_.pendingCount(), 0u);
}

TEST_F(InputWatcherTest, AStartAfterTheStopStartsNothing) {
  InputWatcher& watcher = make({{0, 0, 200, 100}, std::nullopt, std::nullopt});
  watcher.cancelTimer();
  watcher.start({true, true});
  loop_.advance(1.0);
  EXPECT_TRUE(loop_.delays.empty());
  EXPECT_EQ(tap_.starts, 0);
  EXPECT_TRUE(lines().empty());
}

TEST_F(InputWatcherTest, EveryRecordKindIsOneLineWithSortedKeys) {
  bounds_ = Rect{0, 0, 400, 200};
  InputWatcher& watcher = make({{0, 0, 400, 200}, 9u, std::nullopt});
  pointer_.moveTo(100, 50);
  pointer_.shape = "crosshair";
  watcher.start({true, true});
  loop_.advance(0);
  loop_.advance(kStep);
  tap_.deliver(button(TapEvent::Kind::buttonDown, PointerButton::middle, {100, 50}));
  loop_.advance(kStep);
  tap_.deliver(button(TapEvent::Kind::buttonUp, PointerButton::middle, {100, 50}));
  tap_.deliver(key(36, "\r", kFlagControl));
  tap_.deliver(scroll({300, 150}, 1, -1));
  bounds_ = Rect{10, 20, 400, 200};
  for (int i = 4; i <= 30; ++i) loop_.advance(kStep);
  const std::vector<std::string> expected = {
      R"({"nx":0.25,"ny":0.25,"shape":"crosshair","t":0,"type":"cursor","x":100,"y":50})",
      R"({"button":"middle","nx":0.25,"ny":0.25,"shape":"crosshair","t":0.016,"type":"down","x":100,"y":50})",
      R"({"button":"middle","nx":0.25,"ny":0.25,"t":0.032,"type":"up","x":100,"y":50})",
      R"({"code":36,"key":"\r","mods":["ctrl"],"t":0.032,"type":"key"})",
      R"({"dx":-1,"dy":1,"nx":0.75,"ny":0.75,"t":0.032,"type":"scroll","x":300,"y":150})",
      R"({"h":200,"t":0.464,"type":"bounds","w":400,"x":10,"y":20})",
  };
  EXPECT_EQ(lines(), expected);
}

// The server's clock as a test runs it: milliseconds from `base` at host
// time `since`, going `rate` times as fast as the host clock, 32 bits.
struct ServerClock {
  const fakes::FakeClock& host;
  double since;
  uint64_t base;
  double rate = 1.0;
  uint32_t at(double hostSeconds) const {
    return static_cast<uint32_t>(
        base + static_cast<uint64_t>(std::llround((hostSeconds - since) * 1000 * rate)));
  }
  uint32_t now() const { return at(host.nowSeconds()); }
};

TEST_F(InputWatcherTest, ClicksCarryTheServersTimeAcrossItsWrapNotTheTimeTheyWereHandled) {
  // The server's clock wraps 500 ms into the movie.
  ServerClock server{clock_, 100.0, 0xFFFFFFFFull - 499};
  tap_.readServerTime = [&server] { return server.now(); };
  InputWatcher& watcher = make({{0, 0, 100, 100}, std::nullopt, std::nullopt});
  pointer_.reading.reset();
  pointer_.shape = "pointer";
  watcher.start({true, false});
  EXPECT_EQ(tap_.serverTimeReads, 1);  // read at the start

  // Each click is handled 40 ms after the server saw it.
  struct Click {
    double at;  // host seconds
    TapEvent::Kind kind;
    PointerButton button;
  };
  const std::vector<Click> clicks = {
      {100.300, TapEvent::Kind::buttonDown, PointerButton::left},
      {100.305, TapEvent::Kind::buttonUp, PointerButton::left},
      {100.498, TapEvent::Kind::buttonDown, PointerButton::right},
      {100.503, TapEvent::Kind::buttonUp, PointerButton::right},  // after the wrap
      {100.700, TapEvent::Kind::buttonDown, PointerButton::middle},
  };
  for (const Click& c : clicks) {
    loop_.advance(c.at + 0.040 - clock_.nowSeconds());
    tap_.deliver(button(c.kind, c.button, {25, 75}, server.at(c.at)));
  }
  EXPECT_LT(server.at(100.503), server.at(100.498));  // the wrap is between them
  const std::vector<std::string> expected = {
      R"({"button":"left","nx":0.25,"ny":0.75,"shape":"pointer","t":0.3,"type":"down","x":25,"y":75})",
      R"({"button":"left","nx":0.25,"ny":0.75,"t":0.305,"type":"up","x":25,"y":75})",
      R"({"button":"right","nx":0.25,"ny":0.75,"shape":"pointer","t":0.498,"type":"down","x":25,"y":75})",
      R"({"button":"right","nx":0.25,"ny":0.75,"t":0.503,"type":"up","x":25,"y":75})",
      R"({"button":"middle","nx":0.25,"ny":0.75,"shape":"pointer","t":0.7,"type":"down","x":25,"y":75})",
  };
  EXPECT_EQ(lines(), expected);
  // Keys and the wheel go through the same clock.
  watcher_.reset();
  tap_.readServerTime = [&server] { return server.now(); };
  InputWatcher& keys = make({{0, 0, 100, 100}, std::nullopt, std::nullopt});
  keys.start({true, true});
  loop_.advance(0.1);
  TapEvent a = key(0, "a");
  a.serverTime = server.at(clock_.nowSeconds() - 0.025);
  TapEvent wheel = scroll({10, 10}, 1, 0);
  wheel.serverTime = server.at(clock_.nowSeconds() - 0.020);
  tap_.deliver(a);
  tap_.deliver(wheel);
  std::vector<json> r = records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NEAR(r[1]["t"].get<double>() - r[0]["t"].get<double>(), 0.005, 1e-9);
  EXPECT_NEAR(r[0]["t"].get<double>(), clock_.nowSeconds() - 0.025 - *movieStart_, 0.0011);
}

TEST_F(InputWatcherTest, TheMappingIsRefreshedEverySecondSoADriftingServerClockStaysTrue) {
  // 0.2 % fast: 2 ms further ahead every second, 60 ms after half a minute.
  ServerClock server{clock_, 100.0, 123456789, 1.002};
  tap_.readServerTime = [&server] { return server.now(); };
  InputWatcher& watcher = make({{0, 0, 100, 100}, std::nullopt, std::nullopt});
  pointer_.reading.reset();
  watcher.start({true, false});
  for (int second = 1; second <= 30; ++second) {
    loop_.advance(1.0);
    const double at = clock_.nowSeconds() - 0.010;
    tap_.deliver(button(TapEvent::Kind::buttonDown, PointerButton::left, {1, 1}, server.at(at)));
    const json last = records().back();
    EXPECT_NEAR(last["t"].get<double>(), at - 100.0, 0.0035) << "after " << second << " s";
  }
  EXPECT_GE(tap_.serverTimeReads, 30);
  EXPECT_GT(tap_.pendingDeliveries, 0);  // every sample first takes what came in

  // A server clock that stopped answering keeps the last mapping; an event
  // can still not be placed later than it was seen.
  tap_.readServerTime = nullptr;
  loop_.advance(2.0);
  tap_.deliver(button(TapEvent::Kind::buttonUp, PointerButton::left, {1, 1},
                      server.at(clock_.nowSeconds() + 5.0)));
  EXPECT_NEAR(records().back()["t"].get<double>(), clock_.nowSeconds() - 100.0, 1e-6);
}

// The real recorder's timeline: a first frame at host 100, a pause from
// 102 to 104, another from 106 still going on.
TEST_F(InputWatcherTest, AClickIsPlacedByItsOwnTimeAroundPausesAndTheFirstFrame) {
  fakes::FakeMovieWriterFactory writers;
  RecorderEnvironment env;
  env.writers = &writers;
  env.clock = &clock_;
  env.runOnMain = [](std::function<void()>) {};
  env.runDetached = [](std::function<void()> task) { task(); };
  env.exit = [](int) {};
  Recorder recorder({"/tmp/input-watcher-test-none.mp4", 64, 48, 30, VideoCodec::h264}, env);
  fakes::FakeCaptureStream stream;
  auto frameAt = [&](double t) {
    Sample s;
    s.presentationTime = MediaTime::fromNanos(std::llround(t * 1e9));
    s.status = FrameStatus::complete;
    auto image = std::make_shared<PixelBuffer>();
    image->format = PixelFormat::nv12VideoRange;
    image->width = 64;
    image->height = 48;
    s.image = image;
    recorder.didOutputSample(stream, s, StreamOutputType::screen);
  };

  clock_.set(99.0);
  ServerClock server{clock_, 99.0, 5000000};
  tap_.readServerTime = [&server] { return server.now(); };
  recorder_ = &recorder;
  InputWatcher& watcher = make({{0, 0, 100, 100}, std::nullopt, std::nullopt});
  pointer_.reading.reset();
  watcher.start({true, false});

  // (made, handled, "down" time written or none)
  struct Click {
    double made;
    double handled;
    std::optional<double> t;
  };
  const std::vector<Click> clicks = {
      {99.950, 100.050, std::nullopt},  // before the first frame, seen after it
      {101.000, 101.004, 1.0},
      {101.990, 102.030, 1.99},          // just before the pause, seen during it
      {102.500, 102.510, std::nullopt},  // during the pause
      {103.980, 104.020, std::nullopt},  // during the pause, seen after it
      {104.500, 104.501, 2.5},
      {105.990, 106.100, 3.99},  // before the second pause, seen during it
      {106.200, 106.210, std::nullopt},
  };
  auto deliverClick = [&](const Click& c) {
    loop_.advance(c.handled - clock_.nowSeconds());
    tap_.deliver(
        button(TapEvent::Kind::buttonDown, PointerButton::left, {1, 1}, server.at(c.made)));
  };
  std::vector<double> expected;
  for (const Click& c : clicks) {
    if (c.t) expected.push_back(*c.t);
  }
  size_t next = 0;
  loop_.advance(100.0 - clock_.nowSeconds());
  frameAt(100.0);
  for (; next < 2; ++next) deliverClick(clicks[next]);
  loop_.advance(102.0 - clock_.nowSeconds());
  recorder.pause();
  for (; next < 4; ++next) deliverClick(clicks[next]);
  loop_.advance(104.0 - clock_.nowSeconds());
  recorder.resume();
  for (; next < 6; ++next) deliverClick(clicks[next]);
  loop_.advance(106.0 - clock_.nowSeconds());
  recorder.pause();
  for (; next < clicks.size(); ++next) deliverClick(clicks[next]);

  std::vector<double> written;
  for (const json& r : records()) written.push_back(r["t"]);
  EXPECT_EQ(written, expected);
  watcher_.reset();  // before the recorder it reads goes
}

}  // namespace
}  // namespace orvex::capture
