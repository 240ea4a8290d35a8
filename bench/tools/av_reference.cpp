// orvex-av-reference: a window and a sound that change at the same known
// instant, the reference for how far apart a recording puts them.
//
//   orvex-av-reference [--x11] [--title T] [--size WxH] [--target NODE]
//                      [--burst-ms MS] [--lead-ms MS] [--latency FRAMES] [--tone]
//
// It plays into a PipeWire playback stream of its own (the default sink, or
// the node named by --target) and shows one window, blue at first: a GTK 4
// window, or with --x11 a plain X window. Each "burst" line on standard
// input picks an instant about --lead-ms ahead; the window turns red (then
// green, then red...) at that instant and a 1 kHz burst of --burst-ms
// starts at it; --latency asks the graph for that quantum (256 frames at
// 48 kHz by default). Without --tone the stream is silent between bursts; with it,
// a quiet 440 Hz tone plays throughout. "quit" (or the end of input) ends it.
//
// Standard output, one line each:
//   ready                                 the window is shown and the stream plays
//   burst N sound NS picture NS colour RRGGBB
// with both instants on the monotonic clock in nanoseconds:
//
// - sound: when the burst's first sample reaches the sink, from the graph's
//   clock. Each cycle's buffer is heard at the cycle's time plus the
//   graph's delay to the device and what the stream still holds
//   (pw_stream_get_time_n); the burst starts at the first sample at or after
//   the chosen instant. Uncertainty: one sample, plus whatever delay the
//   device does not report (none for a null sink).
// - picture: GTK: the presentation time the compositor reports for the
//   frame that first shows the colour; the colour is drawn in the frame
//   whose predicted presentation is nearest the chosen instant, so the two
//   differ by up to half a frame interval, and the line gives both exactly.
//   Uncertainty: the compositor's own (its presentation clock). X11: there
//   is no presentation feedback; the window is filled at the instant and
//   XSync waits for the server: the picture changed between the fill and
//   the reply, and the middle of that is given. Uncertainty: half the round
//   trip (a few tenths of a millisecond), plus however long the recorder
//   takes to look at the screen (its frame interval).

#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr int kRate = 48000;
constexpr uint32_t kBlue = 0x3366cc;
constexpr uint32_t kColours[] = {0xff0000, 0x00ff00};

int64_t monotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct Options {
  bool x11 = false;
  std::string title = "AV reference";
  int width = 320;
  int height = 240;
  std::string target;
  int64_t burstNanos = 200'000'000;
  int64_t leadNanos = 300'000'000;
  bool tone = false;
  int latency = 256;  // frames at 48 kHz: the graph's quantum while it plays
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--x11") {
      o.x11 = true;
    } else if (a == "--tone") {
      o.tone = true;
    } else if (a == "--title") {
      o.title = next, ++i;
    } else if (a == "--size") {
      std::sscanf(next, "%dx%d", &o.width, &o.height), ++i;
    } else if (a == "--target") {
      o.target = next, ++i;
    } else if (a == "--burst-ms") {
      o.burstNanos = std::atoll(next) * 1'000'000, ++i;
    } else if (a == "--latency") {
      o.latency = std::atoi(next), ++i;
    } else if (a == "--lead-ms") {
      o.leadNanos = std::atoll(next) * 1'000'000, ++i;
    }
  }
  return o;
}

std::mutex outputLock;
void say(const std::string& line) {
  std::lock_guard<std::mutex> guard(outputLock);
  std::cout << line << std::endl;
}

// ---- the sound ---------------------------------------------------------------

// A playback stream that starts a burst at the first sample heard at or
// after the instant asked for, and says when that sample is heard.
class BurstPlayer {
 public:
  explicit BurstPlayer(const Options& options) : options_(options) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("reference-sound", nullptr);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
        PW_KEY_NODE_NAME, "orvex-av-reference", PW_KEY_NODE_LATENCY, "256/48000", nullptr);
    if (!options.target.empty())
      pw_properties_set(props, PW_KEY_TARGET_OBJECT, options.target.c_str());
    events_.version = PW_VERSION_STREAM_EVENTS;
    events_.process = &onProcess;
    stream_ =
        pw_stream_new_simple(pw_thread_loop_get_loop(loop_), "reference", props, &events_, this);
    uint8_t storage[256];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, storage, sizeof storage);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = kRate;
    info.channels = 1;
    info.flags = SPA_AUDIO_FLAG_UNPOSITIONED;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
    pw_stream_connect(
        stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_RT_PROCESS),
        params, 1);
    pw_thread_loop_start(loop_);
  }

  ~BurstPlayer() {
    pw_thread_loop_stop(loop_);
    pw_stream_destroy(stream_);
    pw_thread_loop_destroy(loop_);
  }

  bool playing() const { return cycles_.load() > 10; }

  // The burst starts at the first sample heard at or after `at`.
  void burstAt(int64_t at) {
    std::lock_guard<std::mutex> guard(lock_);
    burstFrom_ = at;
    burstHeard_ = 0;
  }
  // When the burst asked for last is heard; 0 until its buffer was written.
  int64_t heard() {
    std::lock_guard<std::mutex> guard(lock_);
    return burstHeard_;
  }

 private:
  static void onProcess(void* data) {
    auto* self = static_cast<BurstPlayer*>(data);
    pw_time time{};
    pw_stream_get_time_n(self->stream_, &time, sizeof time);
    pw_buffer* b = pw_stream_dequeue_buffer(self->stream_);
    if (b == nullptr) return;
    spa_data& d = b->buffer->datas[0];
    auto* out = static_cast<float*>(d.data);
    uint64_t frames = d.maxsize / sizeof(float);
    if (b->requested > 0 && b->requested < frames) frames = b->requested;
    // When this buffer's first sample reaches the device.
    int64_t first = time.now;
    if (time.rate.denom > 0) {
      first += time.delay * 1'000'000'000LL * time.rate.num / time.rate.denom;
    }
    first += static_cast<int64_t>((time.buffered + time.queued) * 1'000'000'000ULL / kRate);
    {
      std::lock_guard<std::mutex> guard(self->lock_);
      for (uint64_t i = 0; i < frames; ++i) {
        const int64_t at = first + static_cast<int64_t>(i) * 1'000'000'000LL / kRate;
        const int64_t index = self->written_ + static_cast<int64_t>(i);
        float v = self->options_.tone ? 0.2f * std::sin(2 * M_PI * 440 * index / kRate) : 0.0f;
        if (self->burstFrom_ > 0 && at >= self->burstFrom_) {
          if (self->burstHeard_ == 0) {
            self->burstHeard_ = at;
            self->burstIndex_ = index;
          }
          const int64_t into = index - self->burstIndex_;
          if (into * 1'000'000'000LL / kRate < self->options_.burstNanos) {
            v = 0.9f *
                static_cast<float>(std::sin(2 * M_PI * 1000 * static_cast<double>(into) / kRate));
          } else {
            self->burstFrom_ = 0;
          }
        }
        out[i] = v;
      }
      self->written_ += static_cast<int64_t>(frames);
    }
    d.chunk->offset = 0;
    d.chunk->stride = sizeof(float);
    d.chunk->size = static_cast<uint32_t>(frames * sizeof(float));
    pw_stream_queue_buffer(self->stream_, b);
    ++self->cycles_;
  }

  const Options options_;
  pw_thread_loop* loop_ = nullptr;
  pw_stream* stream_ = nullptr;
  pw_stream_events events_{};
  std::atomic<int> cycles_{0};
  std::mutex lock_;
  int64_t written_ = 0;     // guarded by lock_
  int64_t burstFrom_ = 0;   // guarded by lock_; 0: no burst to come
  int64_t burstHeard_ = 0;  // guarded by lock_
  int64_t burstIndex_ = 0;  // guarded by lock_
};

// Waits for the player to say when the burst is heard (its buffer is
// written a few milliseconds before).
int64_t waitHeard(BurstPlayer& player, int64_t at) {
  const int64_t deadline = at + 2'000'000'000;
  while (monotonicNanos() < deadline) {
    if (const int64_t heard = player.heard()) return heard;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 0;
}

std::string hex(uint32_t colour) {
  char text[8];
  std::snprintf(text, sizeof text, "%06x", colour);
  return text;
}

// ---- X11 ------------------------------------------------------------------------

int runX11(const Options& options, BurstPlayer& player) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::cerr << "cannot open the X display\n";
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0,
                                            static_cast<unsigned>(options.width),
                                            static_cast<unsigned>(options.height), 0, 0, kBlue);
  XStoreName(display, window, options.title.c_str());
  XSelectInput(display, window, ExposureMask);
  XMapWindow(display, window);
  XSync(display, False);
  GC gc = XCreateGC(display, window, 0, nullptr);
  auto fill = [&](uint32_t colour) {
    XSetForeground(display, gc, colour);
    XFillRectangle(display, window, gc, 0, 0, static_cast<unsigned>(options.width),
                   static_cast<unsigned>(options.height));
  };
  fill(kBlue);
  XSync(display, False);
  while (!player.playing()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  say("ready");
  int n = 0;
  for (std::string line; std::getline(std::cin, line) && line != "quit";) {
    if (line != "burst") continue;
    const uint32_t colour = kColours[n % 2];
    const int64_t at = monotonicNanos() + options.leadNanos;
    player.burstAt(at);
    const timespec when{static_cast<time_t>(at / 1'000'000'000),
                        static_cast<long>(at % 1'000'000'000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr);
    const int64_t before = monotonicNanos();
    fill(colour);
    XSync(display, False);
    const int64_t after = monotonicNanos();
    const int64_t heard = waitHeard(player, at);
    say("burst " + std::to_string(n) + " sound " + std::to_string(heard) + " picture " +
        std::to_string((before + after) / 2) + " colour " + hex(colour));
    ++n;
  }
  XFreeGC(display, gc);
  XCloseDisplay(display);
  return 0;
}

// ---- GTK ------------------------------------------------------------------------

struct GtkState {
  Options options;
  BurstPlayer* player = nullptr;
  GtkWidget* area = nullptr;
  uint32_t colour = kBlue;
  int bursts = 0;
  bool ready = false;
  // The burst under way: its instant, colour, and the frame that shows it.
  int64_t pendingAt = 0;
  uint32_t pendingColour = 0;
  int64_t pendingFrame = -1;
  int64_t heard = 0;
};
GtkState gtkState;

void draw(GtkDrawingArea*, cairo_t* cr, int, int, gpointer) {
  const uint32_t c = gtkState.colour;
  cairo_set_source_rgb(cr, ((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0,
                       (c & 0xff) / 255.0);
  cairo_paint(cr);
}

// Every frame: the colour goes in the frame whose predicted presentation is
// nearest the burst's instant; once that frame's timings are complete, the
// line is written with its real presentation time.
gboolean onTick(GtkWidget* widget, GdkFrameClock* clock, gpointer) {
  GtkState& s = gtkState;
  if (!s.ready && s.player->playing()) {
    s.ready = true;
    say("ready");
  }
  if (s.pendingAt == 0) return G_SOURCE_CONTINUE;
  if (s.heard == 0) s.heard = s.player->heard();
  if (s.pendingFrame < 0) {
    gint64 interval = 0, predicted = 0;
    const gint64 frameTime = gdk_frame_clock_get_frame_time(clock);
    gdk_frame_clock_get_refresh_info(clock, frameTime, &interval, &predicted);
    // The prediction rests on the last frame the compositor presented: a
    // window that has drawn nothing since its first frame keeps that one's
    // time for ever (GTK 4.20 on GNOME 50), and no instant after it would
    // ever be reached. The frame's own time then stands in.
    if (predicted < frameTime) predicted = frameTime;
    if (interval == 0) interval = 16667;
    if (predicted * 1000 + interval * 500 >= s.pendingAt) {
      s.colour = s.pendingColour;
      s.pendingFrame = gdk_frame_clock_get_frame_counter(clock);
      gtk_widget_queue_draw(widget);
    }
    return G_SOURCE_CONTINUE;
  }
  GdkFrameTimings* timings = gdk_frame_clock_get_timings(clock, s.pendingFrame);
  const bool complete = timings != nullptr && gdk_frame_timings_get_complete(timings);
  // A compositor may never complete a frame's timings (no presentation
  // feedback): 2 s after the instant the line goes with picture 0, unknown.
  if ((!complete || s.heard == 0) && monotonicNanos() < s.pendingAt + 2'000'000'000) {
    return G_SOURCE_CONTINUE;
  }
  const gint64 shown = complete ? gdk_frame_timings_get_presentation_time(timings) : 0;
  say("burst " + std::to_string(s.bursts) + " sound " + std::to_string(s.heard) + " picture " +
      std::to_string(shown * 1000) + " colour " + hex(s.pendingColour));
  ++s.bursts;
  s.pendingAt = 0;
  s.pendingFrame = -1;
  return G_SOURCE_CONTINUE;
}

gboolean onInput(GIOChannel* channel, GIOCondition, gpointer app) {
  gchar* text = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &text, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_application_quit(G_APPLICATION(app));
    return G_SOURCE_REMOVE;
  }
  const std::string line = g_strstrip(text);
  g_free(text);
  if (line == "quit") {
    g_application_quit(G_APPLICATION(app));
    return G_SOURCE_REMOVE;
  }
  if (line == "burst" && gtkState.pendingAt == 0) {
    gtkState.pendingAt = monotonicNanos() + gtkState.options.leadNanos;
    gtkState.pendingColour = kColours[gtkState.bursts % 2];
    gtkState.heard = 0;
    gtkState.player->burstAt(gtkState.pendingAt);
  }
  return G_SOURCE_CONTINUE;
}

void onActivate(GtkApplication* app, gpointer) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), gtkState.options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), gtkState.options.width, gtkState.options.height);
  gtkState.area = gtk_drawing_area_new();
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(gtkState.area), draw, nullptr, nullptr);
  gtk_window_set_child(GTK_WINDOW(window), gtkState.area);
  gtk_widget_add_tick_callback(gtkState.area, onTick, nullptr, nullptr);
  gtk_window_present(GTK_WINDOW(window));
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), onInput, app);
}

int runGtk(const Options& options, BurstPlayer& player) {
  gtkState.options = options;
  gtkState.player = &player;
  GtkApplication* app = gtk_application_new("org.orvex.AvReference", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(onActivate), nullptr);
  char* args[] = {const_cast<char*>("orvex-av-reference"), nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  BurstPlayer player(options);
  return options.x11 ? runX11(options, player) : runGtk(options, player);
}
