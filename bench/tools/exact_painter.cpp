// A screen painted at an exact rate: a plain X client that maps one window,
// waits, then fills it with a new solid colour at absolute deadlines
// t0 + k / fps (sleeping to each, flushing after each fill), and logs every
// fill's time. A recording of it tells which pictures it kept: each fill's
// colour names its number.
//
//   orvex-exact-painter [--fps N] [--seconds S] [--wait S] [--managed]
//                       [--geometry WxH+X+Y] [--title T]
//
// Default: an override-redirect window covering the whole screen, 60 fills
// a second for 10 s after 2 s: fills 0 to 600 (fps * seconds + 1 pictures).
// --managed makes an ordinary top-level window (listed by window tools)
// instead. Standard output, one line each, line-buffered:
//
//   window ID            the window is mapped (and shown in black)
//   fill K RRGGBB NS     fill K was sent at NS (CLOCK_MONOTONIC, ns)
//   done                 the last fill went out
//
// The window then stays until SIGTERM or SIGINT.
//
// The colour of fill K: its number in base 9, the digits from the lowest
// as red, green and blue, each digit d the level 24 + 26 d. Neighbouring
// numbers differ by 26 in one channel at least, which video coding keeps;
// 729 numbers go round before a colour comes again.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

volatile sig_atomic_t stopping = 0;

void onSignal(int) { stopping = 1; }

uint64_t monotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

// Sleeps until an absolute time on the monotonic clock; false once a signal
// asked to stop.
bool sleepUntil(uint64_t when) {
  const timespec ts{static_cast<time_t>(when / 1000000000ULL),
                    static_cast<long>(when % 1000000000ULL)};
  while (!stopping) {
    const int error = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    if (error == 0) return true;
    if (error != EINTR) return false;
  }
  return false;
}

unsigned long colourOf(unsigned long k) {
  const unsigned long red = 24 + 26 * (k % 9);
  const unsigned long green = 24 + 26 * (k / 9 % 9);
  const unsigned long blue = 24 + 26 * (k / 81 % 9);
  return red << 16 | green << 8 | blue;
}

const char* valueOf(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return nullptr;
}

bool hasFlag(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* fpsText = valueOf(argc, argv, "--fps");
  const char* secondsText = valueOf(argc, argv, "--seconds");
  const char* waitText = valueOf(argc, argv, "--wait");
  const char* geometry = valueOf(argc, argv, "--geometry");
  const char* title = valueOf(argc, argv, "--title");
  const double fps = fpsText ? std::atof(fpsText) : 60;
  const double seconds = secondsText ? std::atof(secondsText) : 10;
  const double wait = waitText ? std::atof(waitText) : 2;
  const bool managed = hasFlag(argc, argv, "--managed");
  if (!(fps > 0 && fps <= 1000) || !(seconds >= 0) || !(wait >= 0)) {
    std::fprintf(stderr, "bad --fps, --seconds or --wait\n");
    return 2;
  }

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the X display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  int x = 0, y = 0;
  auto width = static_cast<unsigned int>(DisplayWidth(display, screen));
  auto height = static_cast<unsigned int>(DisplayHeight(display, screen));
  if (geometry != nullptr) XParseGeometry(geometry, &x, &y, &width, &height);

  XSetWindowAttributes attributes{};
  attributes.override_redirect = managed ? False : True;
  attributes.background_pixel = BlackPixel(display, screen);
  attributes.event_mask = StructureNotifyMask;
  const Window window = XCreateWindow(display, RootWindow(display, screen), x, y, width, height, 0,
                                      CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  XStoreName(display, window, title ? title : "Exact painter");
  char instance[] = "exact-painter";
  char className[] = "ExactPainter";
  XClassHint hint{instance, className};
  XSetClassHint(display, window, &hint);
  XSizeHints size{};
  size.flags = USPosition | USSize;
  size.x = x;
  size.y = y;
  size.width = static_cast<int>(width);
  size.height = static_cast<int>(height);
  XSetWMNormalHints(display, window, &size);
  const GC gc = XCreateGC(display, window, 0, nullptr);
  XMapRaised(display, window);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && event.xmap.window == window) break;
  }
  XSync(display, False);

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // Deadlines are met to the microsecond, not to the kernel's default
  // 50 us of slack.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("window %lu\n", window);

  const auto count = static_cast<unsigned long>(fps * seconds + 0.5) + 1;
  const uint64_t t0 = monotonicNanos() + static_cast<uint64_t>(wait * 1e9);
  for (unsigned long k = 0; k < count; ++k) {
    if (!sleepUntil(t0 + static_cast<uint64_t>(static_cast<double>(k) * 1e9 / fps))) break;
    const unsigned long colour = colourOf(k);
    const uint64_t sent = monotonicNanos();
    XSetForeground(display, gc, colour);
    XFillRectangle(display, window, gc, 0, 0, width, height);
    XFlush(display);
    std::printf("fill %lu %06lx %llu\n", k, colour, static_cast<unsigned long long>(sent));
  }
  if (!stopping) std::printf("done\n");
  while (!stopping) pause();
  XFreeGC(display, gc);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}
