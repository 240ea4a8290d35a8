// orvex-sck-mjpeg --control on a headless GNOME Shell session of the file's
// own: what the GTK 4 fixture window receives through Mutter's
// remote-desktop service, where the shell's pointer ends up, and that
// nothing is left held.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/shared_control_tests.h"
#include "tests/harness/child_process.h"
#include "tests/harness/control_window_test.h"
#include "tests/harness/environment.h"
#include "tests/harness/gnome_session.h"
#include "tests/harness/gnome_session_test.h"
#include "tests/harness/input_log.h"
#include "tests/harness/programs.h"

namespace orvex::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr unsigned kButtonMasks = 0x1f00;  // Clutter's buttons 1…5

class GnomeControl : public ControlWindowTest<GnomeSessionTest> {
 protected:
  // Switches the session's keyboard to one XKB layout and waits until the
  // shell's keymap has it: the y keysym then comes from the key the layout
  // puts it on (z's position on a German keyboard). Asked through a fixture
  // window of its own, closed again.
  void useLayout(const std::string& layout, unsigned yKeycode) {
    const CommandResult set = runCommand({"gsettings", "set", "org.gnome.desktop.input-sources",
                                          "sources", "[('xkb', '" + layout + "')]"},
                                         session_->environment());
    ASSERT_TRUE(set.status.success()) << set.err;
    const std::string probeLog = dir_.file("layout.jsonl");
    GtkFixture probe(*session_, {"--title", "layout probe", "--log", probeLog});
    // Focused through the program itself, as a new window may not be.
    runCommand({kSckMjpegProgram, "--control", "--match", "layout probe", "--action", "hover"},
               session_->environment(), "", Millis(60000));
    ASSERT_TRUE(eventually([&] {
      std::filesystem::resize_file(probeLog, 0);
      session_->pressKey(0x79);  // y
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (const json& e : ofType(readLog(probeLog), "keyPress")) {
        if (e["name"] == "y" && e["keycode"] == yKeycode) return true;
      }
      return false;
    })) << "the shell did not switch to "
        << layout;
  }

  // A window that reads the shell's clipboard (a window that owns it would
  // answer from its own copy). Opened before the windows of a test, as a
  // new window takes the focus.
  void openClipboardReader() {
    if (!reader_) {
      reader_ = std::make_unique<GtkFixture>(
          *session_, std::vector<std::string>{"--title", "clipboard reader"});
    }
  }

  // Makes text the clipboard's content, offered by the window of that
  // title: the shell takes the offer of a window only with the serial of
  // a recent press in it, so the program clicks its painted lower half
  // first (the text field keeps its focus).
  void setClipboard(GtkFixture& owner, const std::string& title, const std::string& text) {
    runCommand({kSckMjpegProgram, "--control", "--match", title, "--action", "click", "--y", "0.9"},
               session_->environment(), "", Millis(60000));
    owner.command("set-clipboard " + text);
    ASSERT_TRUE(eventually([&] { return answer(*reader_, "clipboard") == text; }));
  }

  // The shell's clipboard text, read by a window that does not own it.
  json clipboard() { return answer(*reader_, "clipboard"); }

  // The shell's own modifier and button masks, under the bits asked about.
  unsigned heldMask(unsigned bits) const {
    return session_->pointer().value_or(GnomeSession::Pointer{0, 0, ~0u}).mask & bits;
  }

  // The shell itself holds no button once the action is over (GTK 4's
  // click gesture reports no release of the secondary button: this shows
  // it was released).
  void expectNoButtonHeld() const { EXPECT_EQ(heldMask(kButtonMasks), 0u); }
  void expectNoModifierHeld() const { EXPECT_EQ(heldMask(kShiftMask | kControlMask), 0u); }

  std::unique_ptr<GtkFixture> textFieldWithClipboard(const std::string& title,
                                                     const std::string& text) {
    openClipboardReader();
    auto field = std::make_unique<GtkFixture>(*session_,
                                              std::vector<std::string>{"--title", title, "--text"});
    setClipboard(*field, title, text);
    return field;
  }

  // The shell's masks are clear, the window saw the button's release, and a
  // key left down would repeat in the field.
  void expectNothingHeldAfterSignal(bool typing, GtkFixture* field, const std::string& earlier) {
    const std::optional<GnomeSession::Pointer> pointer = session_->pointer();
    ASSERT_TRUE(pointer.has_value());
    EXPECT_EQ(pointer->mask & (kButtonMasks | kShiftMask | kControlMask), 0u) << pointer->mask;
    if (typing) {
      EXPECT_EQ(clipboard(), earlier);
      const json before = answer(*field, "text");
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      EXPECT_EQ(answer(*field, "text"), before);
    } else {
      const std::vector<json> events = log();
      EXPECT_EQ(ofType(events, "buttonPress").size(), 1u);
      EXPECT_EQ(ofType(events, "buttonRelease").size(), 1u) << json(events).dump();
    }
  }

  std::unique_ptr<GtkFixture> reader_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Gnome, SharedControl, GnomeControl);

TEST_F(GnomeControl, HoverLeavesThePointerThereWithoutAButton) {
  openFixture();
  const json result = controlOk({"--action", "hover", "--x", "0.3", "--y", "0.2"});
  const std::optional<GnomeSession::Pointer> pointer = session_->pointer();
  ASSERT_TRUE(pointer.has_value());
  EXPECT_NEAR(pointer->x, result["x"].get<double>(), 1.0);
  EXPECT_NEAR(pointer->y, result["y"].get<double>(), 1.0);
  const std::vector<json> moves = ofType(waitForEvents("motion", 1), "motion");
  ASSERT_FALSE(moves.empty());
  const json& last = moves.back();
  const auto [w, h] = size();
  EXPECT_NEAR(last["x"].get<double>(), w * 0.3, 1.0);
  EXPECT_NEAR(last["y"].get<double>(), h * 0.2, 1.0);
  EXPECT_TRUE(buttonEvents(log()).empty());
}

TEST_F(GnomeControl, ScrollOfFiveHundredSixtyPixelsArrivesAsElevenWheelClicksDown) {
  openFixture();
  controlOk({"--action", "scroll", "--dy", "560"});
  std::vector<json> events;
  const auto clicks = [&] {
    double down = 0;
    for (const json& e : ofType(events, "scroll")) down += e["dy"].get<double>();
    return down;
  };
  eventually([&] {
    events = log();
    return clicks() >= 11;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  events = log();
  EXPECT_DOUBLE_EQ(clicks(), 11.0) << json(events).dump();
  for (const json& e : ofType(events, "scroll")) {
    EXPECT_GT(e["dy"].get<double>(), 0);
    EXPECT_DOUBLE_EQ(e["dx"].get<double>(), 0);
  }
}

// Characters of the layout, with Shift and AltGr as the layout needs them,
// typed on their keys: on a German keyboard y and z swap places and @ is
// AltGr+Q.
TEST_F(GnomeControl, TypeUsesTheKeysOfTheActiveLayout) {
  struct Case {
    std::string layout;
    unsigned yKeycode;  // evdev KEY_Y or KEY_Z, plus 8
    std::string text;
  };
  const std::vector<Case> cases = {
      {"de", 52, "Gr\xc3\xbc\xc3\x9f yz @ Tab\t{x}\n"},
      {"us", 29, "Hello, yz @ World!\t{x}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    useLayout(c.layout, c.yKeycode);
    openFixture();
    const CommandResult result = control({"--action", "type"}, c.text);
    ASSERT_TRUE(result.status.success()) << result.err;
    std::vector<json> events;
    eventually([&] {
      events = log();
      return typedText(events).size() >= c.text.size();
    });
    std::string expected = c.text;
    EXPECT_EQ(typedText(events), expected) << json(events).dump();
  }
}

TEST_F(GnomeControl, AWindowThatIsNotThereFailsAsOnX11WithoutPosting) {
  const CommandResult result = runCommand(
      {kSckMjpegProgram, "--control", "--match", "no window has this title", "--action", "tap"},
      session_->environment(), "", Millis(60000));
  EXPECT_TRUE(result.status.exited && result.status.code == 1) << result.status.describe();
  EXPECT_EQ(result.err, "No matching window for query: no window has this title\n");
  EXPECT_EQ(result.out, "");
}

TEST_F(GnomeControl, InvalidUtf8OnStandardInputTypesNothing) {
  openFixture();
  const CommandResult result = control({"--action", "type"}, "ab\xff");
  EXPECT_TRUE(result.status.exited && result.status.code == 1) << result.status.describe();
  EXPECT_EQ(result.err, "Standard input is not valid UTF-8\n");
  EXPECT_EQ(result.out, "");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(typedText(log()), "");
}

// Characters outside the layout go through the clipboard, which holds its
// earlier text again once the program has ended; the terminal pastes with
// its own combination.
TEST_F(GnomeControl, TypeArrivesExactlyInATextFieldAndATerminalOnEveryLayout) {
  const std::string text =
      "h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93 \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd "
      "\xe4\xb8\xad\xe6\x96\x87\n";
  const std::string earlier = "earlier clipboard text";
  for (const auto& [layout, yKeycode] :
       std::vector<std::pair<std::string, unsigned>>{{"de", 52}, {"us", 29}}) {
    SCOPED_TRACE(layout);
    useLayout(layout, yKeycode);
    const std::string fieldTitle = "text field " + layout;
    // Set by the window that has just opened and has the focus; read back by
    // it once it is no longer the owner.
    GtkFixture field(*session_, {"--title", fieldTitle, "--text"});
    field.command("set-clipboard " + earlier);
    ASSERT_TRUE(eventually([&] { return answer(field, "clipboard") == earlier; }));

    const std::string out = dir_.file("terminal-" + layout + ".txt");
    const std::string terminalTitle = "terminal " + layout;
    GtkFixture terminal(*session_, kVteFixtureProgram, {"--title", terminalTitle, "--out", out});

    for (const std::string& title : {fieldTitle, terminalTitle}) {
      SCOPED_TRACE(title);
      const CommandResult result =
          runCommand({kSckMjpegProgram, "--control", "--match", title, "--action", "type"},
                     session_->environment(), text, Millis(60000));
      ASSERT_TRUE(result.status.success()) << result.status.describe() << ": " << result.err;
      EXPECT_EQ(answer(field, "clipboard"), earlier);
    }
    EXPECT_TRUE(eventually([&] { return answer(field, "text") == text; }))
        << answer(field, "text").dump();
    std::string typed;
    EXPECT_TRUE(eventually([&] {
      std::ifstream in(out);
      typed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      return typed == text;
    })) << json(typed).dump();
  }
}

}  // namespace
}  // namespace orvex::test
