#include "tests/harness/xvfb_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvex::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartTimeout = std::chrono::seconds(20);

int ignoreXError(Display*, XErrorEvent*) { return 0; }

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<Window> windowProperty(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<Window> value;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
      type == XA_WINDOW && format == 32 && count == 1) {
    value = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return value;
}

std::vector<Window> clientList(Display* display) {
  Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> clients;
  if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 65536, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) == Success &&
      type == XA_WINDOW && format == 32) {
    auto* ids = reinterpret_cast<unsigned long*>(data);
    clients.assign(ids, ids + count);
  }
  if (data != nullptr) XFree(data);
  return clients;
}

bool isClient(Display* display, Window window) {
  auto clients = clientList(display);
  return std::find(clients.begin(), clients.end(), window) != clients.end();
}

}  // namespace

bool windowManagerRunning(Display* display) {
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  auto wm = windowProperty(display, DefaultRootWindow(display), check);
  return wm && windowProperty(display, *wm, check) == wm;
}

XvfbServer::XvfbServer(const XvfbOptions& options) {
  XSetErrorHandler(ignoreXError);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  ChildOptions child;
  child.argv = {"Xvfb", "-displayfd", "3", "-screen", "0", options.screen};
  for (const std::string& e : options.extensions) {
    child.argv.insert(child.argv.end(), {"+extension", e});
  }
  for (const std::string& e : options.disabledExtensions) {
    child.argv.insert(child.argv.end(), {"-extension", e});
  }
  if (options.listenTcp) {
    child.argv.insert(child.argv.end(), {"-listen", "tcp", "-ac"});
  } else {
    child.argv.insert(child.argv.end(), {"-nolisten", "tcp"});
  }
  child.argv.push_back("-noreset");
  child.argv.insert(child.argv.end(), options.extraArgs.begin(), options.extraArgs.end());
  child.env = childEnvironment("");
  child.stdoutFile = dir_.file("xvfb.log");
  child.stderrFile = dir_.file("xvfb.log");
  child.inheritFds = {{pipeFds[1], 3}};
  try {
    process_ = std::make_unique<ChildProcess>(child);
  } catch (...) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    throw;
  }
  ::close(pipeFds[1]);

  // Xvfb writes the display number once it accepts connections.
  LineReader reader(pipeFds[0]);
  auto line = reader.readLine(std::chrono::duration_cast<Millis>(kStartTimeout));
  ::close(pipeFds[0]);
  if (line && !line->empty()) number_ = std::stoi(*line);
  auto deadline = Clock::now() + kStartTimeout;
  while (number_ >= 0 && display_ == nullptr && Clock::now() < deadline && process_->running()) {
    display_ = XOpenDisplay(displayName().c_str());
    if (display_ == nullptr) std::this_thread::sleep_for(Millis(20));
  }
  if (display_ == nullptr) {
    process_->stop();
    throw std::runtime_error("Xvfb did not start: " + fileText(dir_.file("xvfb.log")));
  }
}

unsigned long XvfbServer::existingAtom(const std::string& name) const {
  return XInternAtom(display_, name.c_str(), True);
}

XvfbServer::~XvfbServer() {
  if (display_ != nullptr) XCloseDisplay(display_);
  process_->stop();
}

OpenboxSession::OpenboxSession(const XvfbServer& server) {
  ChildOptions child;
  child.argv = {"openbox", "--sm-disable"};
  child.env = server.environment();
  child.stdoutFile = dir_.file("openbox.log");
  child.stderrFile = dir_.file("openbox.log");
  process_ = std::make_unique<ChildProcess>(child);
  auto deadline = Clock::now() + kStartTimeout;
  while (!windowManagerRunning(server.display())) {
    if (Clock::now() >= deadline || !process_->running()) {
      process_->stop();
      throw std::runtime_error("openbox did not start: " + fileText(dir_.file("openbox.log")));
    }
    std::this_thread::sleep_for(Millis(20));
  }
  // openbox claims the screen before it serves requests, and a map request
  // made in between is lost: the window stays unmapped for good. Ready
  // means a probe window was managed (and is gone again, so tests start from an empty
  // screen).
  Display* display = server.display();
  Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 16, 16, 0, 0, 0);
  auto mapped = Clock::now();
  XMapWindow(display, probe);
  XSync(display, False);
  while (!isClient(display, probe)) {
    if (Clock::now() - mapped > Millis(250)) {
      // The request went by before openbox listened: ask again.
      XUnmapWindow(display, probe);
      XMapWindow(display, probe);
      XSync(display, False);
      mapped = Clock::now();
    }
    if (Clock::now() >= deadline || !process_->running()) {
      XDestroyWindow(display, probe);
      XSync(display, False);
      process_->stop();
      throw std::runtime_error("openbox does not manage windows: " +
                               fileText(dir_.file("openbox.log")));
    }
    std::this_thread::sleep_for(Millis(10));
  }
  XDestroyWindow(display, probe);
  XSync(display, False);
  while (isClient(display, probe) && Clock::now() < deadline) {
    std::this_thread::sleep_for(Millis(10));
  }
}

CompositorSession::CompositorSession(const XvfbServer& server) {
  ChildOptions child;
  child.argv = {"xcompmgr"};
  child.env = server.environment();
  child.stdoutFile = dir_.file("xcompmgr.log");
  child.stderrFile = dir_.file("xcompmgr.log");
  process_ = std::make_unique<ChildProcess>(child);
  Display* display = server.display();
  const Atom selection = XInternAtom(
      display, ("_NET_WM_CM_S" + std::to_string(DefaultScreen(display))).c_str(), False);
  auto deadline = Clock::now() + kStartTimeout;
  while (XGetSelectionOwner(display, selection) == None) {
    if (Clock::now() >= deadline || !process_->running()) {
      process_->stop();
      throw std::runtime_error("xcompmgr did not start: " + fileText(dir_.file("xcompmgr.log")));
    }
    std::this_thread::sleep_for(Millis(20));
  }
}

}  // namespace orvex::test
