#pragma once

#include <functional>
#include <string>

#include "tests/harness/child_process.h"
#include "tests/harness/kde_session.h"
#include "tests/harness/shared_session_test.h"

struct wl_display;
struct wl_registry;
struct org_kde_kwin_fake_input;

namespace orvex::test {

// KWin's pointer moved by the test through KWin's fake-input protocol, as
// a device would: the session must offer it to every client
// (KdeSessionOptions::noPermissionChecks).
class KwinFakePointer {
 public:
  // Throws std::runtime_error when KWin cannot be reached or offers no
  // fake input.
  explicit KwinFakePointer(const KdeSession& session);
  ~KwinFakePointer();
  KwinFakePointer(const KwinFakePointer&) = delete;
  KwinFakePointer& operator=(const KwinFakePointer&) = delete;

  // Puts the pointer at a global position; returns once KWin has it.
  void moveTo(double x, double y);
  // The left button down or up (evdev BTN_LEFT).
  void leftButton(bool pressed);

 private:
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  org_kde_kwin_fake_input* input_ = nullptr;
};

// The session's runtime directory (where programs in it keep their files).
std::string runtimeDirectory(const KdeSession& session);

// KWin's own answer whether a script of that plugin name is loaded; false
// when KWin does not answer.
bool kwinScriptLoaded(const KdeSession& session, const std::string& pluginName);

// Where a program in the session keeps the file of a KWin script of its
// own while KWin holds it.
std::string kwinScriptFile(const KdeSession& session, const std::string& pluginName);

// Waits (bounded) until KWin's scripting answers on the bus: it comes a
// moment after KWin's name. False when it did not.
bool waitForKwinScripting(const KdeSession& session);

// Asks condition every 20 ms until it holds or the time is up; its last
// answer.
bool eventually(const std::function<bool()>& condition, Millis timeout);

// A test suite whose tests share one headless KWin session that offers
// every protocol to every client (the test moves the pointer through fake
// input), ready once KWin's scripting answers, with the pointer mover.
class KwinPointerSessionTest : public SharedSessionTest<KdeSession> {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override {
    SharedSessionTest::SetUp();
    ASSERT_NE(pointer_, nullptr) << startError_;
  }

  inline static KwinFakePointer* pointer_ = nullptr;
};

}  // namespace orvex::test
