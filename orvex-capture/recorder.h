#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/media_time.h"
#include "orvex-capture/event_log.h"
#include "orvex-capture/status_lines.h"
#include "platform/capture_stream.h"
#include "platform/host_clock.h"
#include "platform/movie_writer.h"

namespace orvex::capture {

struct RecorderParams {
  std::string path;   // the movie file
  int64_t width = 0;  // pixels of the frames the stream delivers (even)
  int64_t height = 0;
  int64_t fps = 60;
  VideoCodec codec = VideoCodec::h264;
};

// What the recorder needs from the process around it. The program passes the
// real services; tests pass fakes.
struct RecorderEnvironment {
  MovieWriterFactory* writers = nullptr;
  const HostClock* clock = nullptr;
  std::function<void(std::function<void()>)> runOnMain;    // the main run loop
  std::function<void(std::function<void()>)> runDetached;  // a thread of its own
  std::function<void(int status)> exit = exitProcess;
  // How long the last picture may wait for the encoder's queue at the stop.
  std::chrono::milliseconds finalFrameWait{1000};
};

// pixels × fps × 0.09, truncated, within 8 000 000 ... 90 000 000 bit/s.
int64_t averageBitRate(int64_t width, int64_t height, int64_t fps);

// The video track's settings: bit rate as above, expected rate fps, a key
// frame at least every fps × 2 frames, no reordering, H.264 High profile with
// automatic level (H.264 only), BT.709 colour.
VideoSettings videoSettings(const RecorderParams& params);

// AAC at 48 kHz: system audio 2 channels at 192 kbit/s, microphone 1 channel
// at 128 kbit/s.
AudioSettings audioSettings(bool mic);

// Removes what stands at path when it is a regular file or a symbolic link
// (the link, not its target). A directory, device node, socket or pipe is
// left alone: "--out /dev/null" run as root must not delete the device.
void removeOldOutput(const std::string& path);

// The part of an audio buffer at movie time t that a track holding audio up
// to trackEnd can take, so that every track runs strictly forward without
// overlap: all of it when it starts at or after the end (to within half a
// sample), its later samples when it starts before, nothing when none of it
// is later (or it holds no samples). trackEnd invalid: the track is empty.
struct AudioPiece {
  std::shared_ptr<const AudioBuffer> buffer;
  MediaTime time;
};
std::optional<AudioPiece> laterAudio(std::shared_ptr<const AudioBuffer> buffer, MediaTime t,
                                     MediaTime trackEnd);

// The part of a piece before movie time end (to within half a sample);
// nothing when none of it is.
std::optional<AudioPiece> earlierAudio(const AudioPiece& piece, MediaTime end);

// Movie time just after the last sample of a piece.
MediaTime audioEnd(const AudioPiece& piece);

struct FinishedTracks {
  bool started = false;  // a first frame had started the movie
  double seconds = 0;    // the movie's length
  int64_t frames = 0;    // captured frames appended (the repeated last one not counted)
};

// Owns the movie file for the whole run: takes the captured samples, keeps
// the timeline (capture time − first frame − finished pauses), pauses,
// resumes and, on the single stop request, finalises the file and ends the
// process with "stopped" (status 0) or "error" (status 1).
//
// Threads: samples arrive on the media queue; pause/resume on the command
// reader; videoSeconds on the main run loop; stopAndExit from any of them
// and from the stream's delegate thread; finalisation on a thread of its
// own. lock_ guards the timeline fields and every writer call during
// recording; a status line may be written under it (outLock comes second).
class Recorder final : public StreamOutput, public StreamDelegate {
 public:
  // Removes an old regular file or link at the path, makes the writer (the
  // file is opened now) and adds the video track. Throws PlatformError with
  // the description the entry prints ("cannot add video track", or why the
  // file cannot be created).
  Recorder(const RecorderParams& params, RecorderEnvironment environment);
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // An AAC track, system audio (mic false) or microphone; silently missing
  // when the writer cannot add it. Before the capture starts.
  void addAudioTrack(bool mic);

  // Set once by the entry before the capture starts.
  void setStream(CaptureStream* stream) { stream_ = stream; }
  void setLog(EventLog* log) { log_ = log; }
  void setOnStop(std::function<void()> onStop) { onStop_ = std::move(onStop); }
  void setOnFirstFrame(std::function<void()> onFirstFrame);
  void setOutPath(std::string outPath) { outPath_ = std::move(outPath); }

  // Sample intake (media queue).
  void didOutputSample(CaptureStream& stream, const Sample& sample, StreamOutputType type) override;
  // The stream ended by itself: a "capture stopped: " warning, then the stop.
  void didStopWithError(CaptureStream& stream, const PlatformError& error) override;

  // Movie time in seconds of a host-clock time (never negative); absent
  // before the first frame and while paused.
  std::optional<double> videoSeconds(double atHost);
  // Movie time in seconds of a moment already past (an input event seen
  // late), placed by the timeline as it stood then: absent before the first
  // frame and for a moment inside a pause, finished or still in progress;
  // otherwise less only the pauses that ended before it.
  std::optional<double> videoSecondsThen(double atHost);
  bool isPaused();

  // "paused"/"resumed" lines only when the change took effect.
  void pause();
  void resume();

  // The single stop request: the first call starts finalisation on a thread
  // of its own and returns; every later call does nothing.
  void stopAndExit();

  // The first half of finalisation: closes the intake, repeats the last
  // picture at the stop time (or at the start of a pause in progress, since
  // the user cut that span) and marks the inputs finished.
  FinishedTracks finishTracks();

 private:
  void appendFrameLocked(const Sample& sample);
  // A picture the writer refused at movie time t: counted, and once the
  // refusals have gone on for a second, the "falling behind" warning (again
  // at most every 10 s while they go on).
  void noteRefusedFrameLocked(MediaTime t);
  // capturedBefore: only what was captured before this host time goes in.
  void appendAudioLocked(const Sample& sample, StreamOutputType type,
                         std::optional<MediaTime> capturedBefore);
  void finalize();
  MediaTime now() const;

  RecorderEnvironment env_;
  std::unique_ptr<MovieWriter> writer_;
  MovieVideoInput* videoInput_ = nullptr;
  MovieAudioInput* audioInput_ = nullptr;  // set before the capture starts
  MovieAudioInput* micInput_ = nullptr;    // set before the capture starts

  std::mutex lock_;
  std::optional<MediaTime> firstPTS_;            // guarded by lock_
  PixelBufferRef lastPixel_;                     // guarded by lock_
  MediaTime lastVideoTime_ = MediaTime::zero();  // guarded by lock_
  int64_t frames_ = 0;                           // guarded by lock_
  bool paused_ = false;                          // guarded by lock_
  std::optional<MediaTime> pausedAt_;            // guarded by lock_; host clock
  MediaTime pauseOffset_ = MediaTime::zero();    // guarded by lock_
  // Every finished pause, host clock [paused, resumed), in order; their
  // lengths add up to pauseOffset_. One entry per pause the user made.
  std::vector<std::pair<MediaTime, MediaTime>> pauses_;  // guarded by lock_
  bool finished_ = false;                                // guarded by lock_
  std::function<void()> onFirstFrame_;                   // guarded by lock_
  std::optional<std::string> reportedStartError_;        // guarded by lock_
  bool stopping_ = false;                                // guarded by lock_
  MediaTime audioEnd_ = MediaTime::invalid();            // guarded by lock_; system-audio track
  MediaTime micEnd_ = MediaTime::invalid();              // guarded by lock_; microphone track
  MediaTime audioFloor_ = MediaTime::invalid();  // guarded by lock_; movie time of the last cut
  // The latest audio that came in while paused, looked at again at the resume.
  static constexpr size_t kHeldAudioBuffers = 16;
  std::deque<std::pair<StreamOutputType, Sample>> heldAudio_;  // guarded by lock_
  static constexpr MediaTime kFallingBehindAfter{1, 1};
  static constexpr MediaTime kFallingBehindRepeat{10, 1};
  int64_t refusedFrames_ = 0;                   // guarded by lock_
  std::optional<MediaTime> refusingSince_;      // guarded by lock_; movie time
  MediaTime lastRefusal_ = MediaTime::zero();   // guarded by lock_; movie time
  std::optional<MediaTime> lastBehindWarning_;  // guarded by lock_; movie time

  // Written once by the entry before the capture starts; read by finalisation.
  CaptureStream* stream_ = nullptr;
  EventLog* log_ = nullptr;
  std::function<void()> onStop_;
  std::string outPath_;
};

}  // namespace orvex::capture
