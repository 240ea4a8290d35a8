#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/capture_geometry.h"
#include "platform/capture_stream.h"
#include "platform/picture_scaler.h"
#include "platform/pipewire/stream_end.h"

struct pw_buffer;

namespace orvex::pipewire {

// Codes of the PlatformErrors a consumer raises, in its owner's domain.
inline constexpr int kStreamFailed = 4;
inline constexpr int kStreamGone = 5;  // the compositor ended the stream (a window closed)
inline constexpr int kUnsupported = 6;
inline constexpr int kDesktopGone = 7;  // the compositor, PipeWire or the session bus went away
inline constexpr const char* kPipeWireWentAway = "the PipeWire daemon went away";
// Why a display or area stream that leaves applications out is refused:
// the compositors' screen casts show whole outputs.
inline constexpr const char* kExclusionUnavailable =
    "excluding applications is not available on this desktop";

// What the owner of a consumer decides for it.
struct FrameConsumerParams {
  std::string domain;  // of the errors told to the delegate
  // How the compositor's removal of the node is said ("GNOME Shell ended
  // the screen cast's stream").
  std::string nodeRemoved;
  // PipeWire thread: the part of a buffer of width × height pixels that is
  // the picture, given the crop region the compositor set on it (absent
  // when it set none). Empty: the buffer is skipped.
  std::function<PixelRect(const std::optional<PixelRect>& crop, int width, int height)> pictureArea;
  // Any thread: why the stream ended, given what the failing side said (a
  // window source names its window's closing when the window is gone).
  std::function<std::string(const std::string& said)> endCause;
};

// The part of a buffer a crop region marks, clipped to the buffer; the
// whole buffer without one.
PixelRect clippedRegion(const std::optional<PixelRect>& crop, int width, int height);

// The part of a window's area in a picture that a source rectangle (in the
// window's pixels) selects; the whole area without one.
PixelRect windowPart(const PixelRect& area, const std::optional<Rect>& sourceRect);

// Why a window stream ended: its window's closing when windowExists says
// the window is gone, else what the failing side said (with why the window
// could not be looked up, when windowExists throws PlatformError).
std::string windowStreamEndCause(const std::string& said, uint32_t windowId,
                                 const std::function<bool()>& windowExists);

// Takes a compositor's screen-cast node through PipeWire and hands its
// pictures to one output on the output's queue, paced:
//
//   PipeWire thread                                             output's queue
//   pw_stream on the node ──► newest buffer ──► sample ─────────────► didOutputSample
//   (shared memory only)       held until its slot (FramePacer)          │
//          ▲                                                              │
//          └──── arrival and completion wake it ◄─────────────────────────┘
//
// - The stream offers BGRx/BGRA in shared memory (MemFd or MemPtr) and no
//   DMA-BUF modifiers, so a desktop with a GPU falls back to shared memory
//   as one without does; the frame rate offered is the configuration's.
// - Compositors send a buffer only when the content changed. Of the buffers
//   that come within one slot only the newest is kept; it goes out when its
//   slot opens. After a calm slot one idle sample without a picture
//   follows, then nothing until the content changes.
// - The picture is the part of the buffer pictureArea names, scaled to the
//   configured size (aspect kept, the rest black) when the sizes differ;
//   at its own size and in BGRA the buffer's memory is lent to the sample.
// - Presentation times are the buffers' own (monotonic clock), within the
//   pacing grid's bounds.
// - Every sign of the end (the stream's error, the node's removal, the
//   daemon's loss, and what the owner signs) goes to one StreamEnd, which
//   tells the delegate once.
class FrameConsumer {
 public:
  // stream is what the delegate hears about. scalers must outlive the
  // consumer. Pictures converted for a movie get their scaler here: one
  // that cannot be loaded throws PlatformError before anything is recorded.
  FrameConsumer(FrameConsumerParams params, const StreamConfiguration& config,
                PictureScalers& scalers, CaptureStream& stream, StreamDelegate& delegate);
  // Stops.
  ~FrameConsumer();
  FrameConsumer(const FrameConsumer&) = delete;
  FrameConsumer& operator=(const FrameConsumer&) = delete;

  // Before start.
  void setOutput(StreamOutput& output, SerialQueue& queue);
  // Connects to the node on the session's PipeWire daemon. Throws
  // PlatformError.
  void start(uint32_t node);
  // Our own stop: nothing is told any more; waits for an output call under
  // way. Any thread but the output's queue; idempotent.
  void stop();

  // A sign of the stream's end from the owner's side (the compositor closed
  // the session, or went away). Any thread.
  void signEnd(EndRank rank, int code, const std::string& description);

  // Internal: the PipeWire-side state, in frame_consumer.cpp.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvex::pipewire
