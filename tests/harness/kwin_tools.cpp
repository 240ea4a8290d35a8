#include "tests/harness/kwin_tools.h"

#include <wayland-client.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/kde/protocols/fake-input-client-protocol.h"
#include "tests/harness/child_process.h"

namespace orvex::test {

namespace {

constexpr uint32_t kBtnLeft = 0x110;

CommandResult callScripting(const KdeSession& session, const std::string& method,
                            const std::string& argument) {
  return runCommand({"gdbus", "call", "--session", "-d", "org.kde.KWin", "-o", "/Scripting", "-m",
                     "org.kde.kwin.Scripting." + method, argument},
                    session.environment(), {}, Millis(10000));
}

}  // namespace

KwinFakePointer::KwinFakePointer(const KdeSession& session) {
  const std::string socket = runtimeDirectory(session) + "/" + session.socketName();
  display_ = wl_display_connect(socket.c_str());
  if (display_ == nullptr) throw std::runtime_error("cannot connect to KWin at " + socket);
  registry_ = wl_display_get_registry(display_);
  static const wl_registry_listener listener = {
      [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        if (std::string(interface) == org_kde_kwin_fake_input_interface.name) {
          static_cast<KwinFakePointer*>(data)->input_ = static_cast<org_kde_kwin_fake_input*>(
              wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
        }
      },
      [](void*, wl_registry*, uint32_t) {}};
  wl_registry_add_listener(registry_, &listener, this);
  wl_display_roundtrip(display_);
  if (input_ == nullptr) {
    wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
    throw std::runtime_error("KWin offers no fake input to the test");
  }
  org_kde_kwin_fake_input_authenticate(input_, "orvex tests", "move the pointer");
  wl_display_roundtrip(display_);
}

KwinFakePointer::~KwinFakePointer() {
  wl_proxy_destroy(reinterpret_cast<wl_proxy*>(input_));  // bound below destroy's version 5
  wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

void KwinFakePointer::moveTo(double x, double y) {
  org_kde_kwin_fake_input_pointer_motion_absolute(input_, wl_fixed_from_double(x),
                                                  wl_fixed_from_double(y));
  wl_display_roundtrip(display_);
}

void KwinFakePointer::leftButton(bool pressed) {
  org_kde_kwin_fake_input_button(input_, kBtnLeft, pressed ? 1 : 0);
  wl_display_roundtrip(display_);
}

std::string runtimeDirectory(const KdeSession& session) {
  for (const std::string& entry : session.environment()) {
    if (entry.rfind("XDG_RUNTIME_DIR=", 0) == 0) return entry.substr(16);
  }
  return {};
}

bool kwinScriptLoaded(const KdeSession& session, const std::string& pluginName) {
  const CommandResult r = callScripting(session, "isScriptLoaded", pluginName);
  return r.status.success() && r.out.find("true") != std::string::npos;
}

std::string kwinScriptFile(const KdeSession& session, const std::string& pluginName) {
  return runtimeDirectory(session) + "/orvex-kwin-scripts/" + pluginName + ".js";
}

bool eventually(const std::function<bool()>& condition, Millis timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

void KwinPointerSessionTest::SetUpTestSuite() {
  KdeSessionOptions options;
  options.grant = false;
  options.noPermissionChecks = true;
  startSession(options);
  if (session_ == nullptr) return;
  try {
    if (!waitForKwinScripting(*session_)) {
      throw std::runtime_error("KWin's scripting never answered:\n" + session_->log());
    }
    pointer_ = new KwinFakePointer(*session_);
  } catch (const std::exception& error) {
    startError_ = error.what();
  }
}

void KwinPointerSessionTest::TearDownTestSuite() {
  delete pointer_;
  pointer_ = nullptr;
  SharedSessionTest::TearDownTestSuite();
}

bool waitForKwinScripting(const KdeSession& session) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (callScripting(session, "isScriptLoaded", "none").status.success()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace orvex::test
