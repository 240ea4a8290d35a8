// orvex-screencast-node: records one window or one monitor with Mutter's
// screen cast, as the programs do, and prints the PipeWire node of the
// stream, so that a reference pipeline (gst-launch-1.0 pipewiresrc
// path=NODE ...) can read the same stream. Keeps the session until SIGTERM
// or SIGINT.
//
//   orvex-screencast-node WINDOW-ID            (the 32-bit id of a listing)
//   orvex-screencast-node --monitor CONNECTOR  ("Meta-0")
//   orvex-screencast-node --colours WINDOW-ID
//
// With --colours it reads the window's cast itself and prints the shell's
// time of the first frame and of every frame whose colour (in the middle
// of the window's buffer) differs from the frame before: on a headless
// shell the cast is the only screen there is, so the time the shell stamps
// on the first frame that shows a colour is when that picture appeared.
// Its standard output is then "node N", and one line per change,
//   colour RRGGBB pts NS
// NS on the monotonic clock (the frame's header).

#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gnome/gnome_windows.h"
#include "platform/gnome/screencast_session.h"
#include "platform/platform_error.h"

namespace {

struct Watch {
  pw_stream* stream = nullptr;
  spa_video_info_raw format{};
  bool formatKnown = false;
  int64_t last = -1;  // the colour of the frame before; -1 before the first
};

void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto* watch = static_cast<Watch*>(data);
  if (param == nullptr || id != SPA_PARAM_Format) return;
  if (spa_format_video_raw_parse(param, &watch->format) < 0) return;
  watch->formatKnown = true;
  // The header (the shell's time) and the crop region (the window's buffer
  // inside the monitor-sized picture).
  uint8_t storage[512];
  spa_pod_builder b{};
  spa_pod_builder_init(&b, storage, sizeof storage);
  const spa_pod* params[2];
  int n = 0;
  for (const auto& [type, size] :
       {std::pair<uint32_t, int>{SPA_META_Header, sizeof(spa_meta_header)},
        {SPA_META_VideoCrop, sizeof(spa_meta_region)}}) {
    spa_pod_frame object{};
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_prop(&b, SPA_PARAM_META_type, 0);
    spa_pod_builder_id(&b, type);
    spa_pod_builder_prop(&b, SPA_PARAM_META_size, 0);
    spa_pod_builder_int(&b, size);
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
  }
  pw_stream_update_params(watch->stream, params, n);
}

void onProcess(void* data) {
  auto* watch = static_cast<Watch*>(data);
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(watch->stream)) {
    const spa_buffer* b = buffer->buffer;
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)));
    const auto* crop = static_cast<const spa_meta_region*>(
        spa_buffer_find_meta_data(b, SPA_META_VideoCrop, sizeof(spa_meta_region)));
    const spa_data& d = b->datas[0];
    const int width = static_cast<int>(watch->format.size.width);
    const int height = static_cast<int>(watch->format.size.height);
    if (watch->formatKnown && header != nullptr && header->pts > 0 &&
        !(header->flags & SPA_META_HEADER_FLAG_CORRUPTED) && d.data != nullptr &&
        d.chunk != nullptr && d.chunk->size > 0 && width > 0 && height > 0) {
      int x = width / 2, y = height / 2;
      if (crop != nullptr && crop->region.size.width > 0 && crop->region.size.height > 0) {
        x = crop->region.position.x + static_cast<int>(crop->region.size.width) / 2;
        y = crop->region.position.y + static_cast<int>(crop->region.size.height) / 2;
      }
      const int stride = d.chunk->stride > 0 ? d.chunk->stride : width * 4;
      x = std::clamp(x, 0, width - 1);
      y = std::clamp(y, 0, height - 1);
      const size_t at =
          d.chunk->offset + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
      if (at + 4 <= d.maxsize) {
        const auto* p = static_cast<const uint8_t*>(d.data) + at;  // B, G, R, x
        const int64_t colour = (p[2] << 16) | (p[1] << 8) | p[0];
        // The first frame too: a still window's cast may send nothing
        // before the first change.
        if (colour != watch->last) {
          std::printf("colour %06llx pts %lld\n", static_cast<unsigned long long>(colour),
                      static_cast<long long>(header->pts));
          std::fflush(stdout);
          watch->last = colour;
        }
      }
    }
    pw_stream_queue_buffer(watch->stream, buffer);
  }
}

// Reads the cast until SIGINT or SIGTERM, printing each change of colour.
int watchColours(uint32_t node, sigset_t& stop) {
  pw_init(nullptr, nullptr);
  pw_thread_loop* loop = pw_thread_loop_new("cast-colours", nullptr);
  pw_context* context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
  pw_thread_loop_start(loop);
  pw_thread_loop_lock(loop);
  pw_core* core = pw_context_connect(context, nullptr, 0);
  if (core == nullptr) {
    pw_thread_loop_unlock(loop);
    pw_thread_loop_stop(loop);
    pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
    std::fprintf(stderr, "cannot connect to PipeWire\n");
    return 1;
  }
  Watch watch;
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.param_changed = onParamChanged;
  events.process = onProcess;
  spa_hook listener{};
  watch.stream = pw_stream_new(core, "cast-colours",
                               pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                 "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  pw_stream_add_listener(watch.stream, &listener, &events, &watch);
  // BGRx or BGRA; the size and rate are the cast's (left out here, they
  // are taken as offered). No modifier: shared memory.
  uint8_t storage[256];
  spa_pod_builder b{};
  spa_pod_builder_init(&b, storage, sizeof storage);
  spa_pod_frame object{};
  spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                      SPA_FORMAT_VIDEO_format,
                      SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                                             SPA_VIDEO_FORMAT_BGRA),
                      0);
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object))};
  pw_stream_connect(
      watch.stream, PW_DIRECTION_INPUT, node,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
      1);
  pw_thread_loop_unlock(loop);
  std::printf("node %u\n", node);
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop, &signal);
  pw_thread_loop_lock(loop);
  pw_stream_destroy(watch.stream);
  pw_core_disconnect(core);
  pw_thread_loop_unlock(loop);
  pw_thread_loop_stop(loop);
  pw_context_destroy(context);
  pw_thread_loop_destroy(loop);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (argc != 2 && mode != "--monitor" && mode != "--colours") {
    std::fprintf(stderr,
                 "usage: orvex-screencast-node WINDOW-ID | --monitor CONNECTOR | --colours "
                 "WINDOW-ID\n");
    return 2;
  }
  // Taken by sigwait below, never by D-Bus's own thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    orvex::gnome::ScreenCastSource source;
    if (mode == "--monitor") {
      source.kind = orvex::gnome::ScreenCastSource::Kind::monitor;
      source.connector = argv[2];
    } else {
      const char* named = argv[argc - 1];
      orvex::gnome::GnomeWindowSource windows;
      const auto id = static_cast<uint32_t>(std::strtoul(named, nullptr, 10));
      const auto window = orvex::gnome::findShellWindow(windows.windows(), id);
      if (!window) {
        std::fprintf(stderr, "no window %s\n", named);
        return 1;
      }
      source.windowId = window->id;
    }
    orvex::gnome::ScreenCastSession session(source, [] { std::_Exit(3); });
    const uint32_t node = session.start();
    if (mode == "--colours") {
      const int status = watchColours(node, stop);
      session.stop();
      return status;
    }
    std::printf("%u\n", node);
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    session.stop();
  } catch (const orvex::PlatformError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
