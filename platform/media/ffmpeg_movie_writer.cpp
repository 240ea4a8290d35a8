#include "platform/media/ffmpeg_movie_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform_error.h"

namespace orvex::media {

std::string ffmpegErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0) return "error " + std::to_string(code);
  return text;
}

namespace {

// The track's time base: the usual 90 kHz of video, fine enough for any
// frame timing the capture produces.
constexpr AVRational kTimeBase{1, 90000};

// x264: the fastest preset, with the 8×8 transform and CABAC back on, which
// makes the stream High profile and costs little; zerolatency keeps no frame
// inside the encoder, so a still screen's only picture reaches the file too.
constexpr const char* kX264Preset = "ultrafast";
constexpr const char* kX264Params = "8x8dct=1:cabac=1";
constexpr const char* kX265Preset = "ultrafast";
constexpr const char* kX265Params = "log-level=none:repeat-headers=0";

// MPEG-4 AAC, 'aac ' as a big-endian four-character code.
constexpr uint32_t kAacFormat = 0x61616320;

constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

struct OutputContextDeleter {
  void operator()(AVFormatContext* context) const {
    if (context->pb && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};
struct InputContextDeleter {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwsDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct ResamplerDeleter {
  void operator()(SwrContext* context) const { swr_free(&context); }
};
struct AudioFifoDeleter {
  void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
struct DictionaryDeleter {
  void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

using OutputContext = std::unique_ptr<AVFormatContext, OutputContextDeleter>;
using InputContext = std::unique_ptr<AVFormatContext, InputContextDeleter>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Scaler = std::unique_ptr<SwsContext, SwsDeleter>;
using Resampler = std::unique_ptr<SwrContext, ResamplerDeleter>;
using AudioFifo = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;

// Options handed to an FFmpeg call; what it did not use is freed with it.
class Options {
 public:
  void set(const char* key, const char* value) { av_dict_set(&dictionary_, key, value, 0); }
  AVDictionary** get() { return &dictionary_; }
  ~Options() { av_dict_free(&dictionary_); }

 private:
  AVDictionary* dictionary_ = nullptr;
};

AVPixelFormat pixelFormatOf(PixelFormat format) {
  return format == PixelFormat::nv12VideoRange ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t toTimeBase(MediaTime t, AVRational timeBase) {
  return av_rescale_q_rnd(t.value, AVRational{1, t.timescale}, timeBase,
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// One piece of work for the encoder thread: a picture for the video track,
// or a buffer of sound for an audio track.
struct QueuedFrame {
  PixelBufferRef picture;
  MediaTime time;
  std::shared_ptr<const AudioBuffer> audio;  // set for an audio track
  size_t track = 0;                          // which audio track
};

class FfmpegMovieWriter;

class FfmpegVideoInput final : public MovieVideoInput {
 public:
  explicit FfmpegVideoInput(FfmpegMovieWriter& writer) : writer_(writer) {}
  bool isReadyForMoreMediaData() override;
  void markAsFinished() override;
  bool appendPixelBuffer(PixelBufferRef buffer, MediaTime presentationTime) override;

 private:
  FfmpegMovieWriter& writer_;
};

class FfmpegAudioInput final : public MovieAudioInput {
 public:
  FfmpegAudioInput(FfmpegMovieWriter& writer, size_t track) : writer_(writer), track_(track) {}
  bool isReadyForMoreMediaData() override;
  void markAsFinished() override;
  bool appendAudio(const AudioBuffer& buffer, MediaTime presentationTime) override;

 private:
  FfmpegMovieWriter& writer_;
  const size_t track_;
};

// An AAC track (FFmpeg's own encoder). The encoder thread converts each
// buffer to the encoder's planar float (libswresample), puts it at its
// place on the track's sample clock (silence fills a gap, so that what
// follows stays in step with the picture; a rounding overlap is cut) and
// encodes whole frames of 1024 samples out of a FIFO:
//
//   appendAudio --> [queue] --> convert -> place -> FIFO -> encode -> mux
struct AudioTrack {
  AudioSettings settings;
  AVStream* stream = nullptr;
  std::unique_ptr<FfmpegAudioInput> input;
  size_t queued = 0;      // guarded by the writer's lock_; buffers waiting
  bool finished = false;  // guarded by the writer's lock_; marked as finished

  // The encoder thread's, once writing started.
  CodecContext encoder;
  Resampler resampler;
  int resamplerRate = 0;
  int resamplerChannels = 0;
  AudioFifo fifo;
  Frame converted;             // the resampler's output
  Frame frame;                 // one encoder frame
  int64_t nextSample = 0;      // where the next sample goes, in samples from the movie's start
  int64_t encodedSamples = 0;  // handed to the encoder
};

class FfmpegMovieWriter final : public MovieWriter {
 public:
  FfmpegMovieWriter(std::string path, FfmpegWriterOptions options);
  ~FfmpegMovieWriter() override;

  MovieVideoInput* addVideoInput(const VideoSettings& settings) override;
  MovieAudioInput* addAudioInput(const AudioSettings& settings) override;
  bool startWriting() override;
  void cancelWriting() override;
  void startSession(MediaTime sourceTime) override;
  void endSession(MediaTime sourceTime) override;
  void finishWriting(std::function<void()> completion) override;
  MovieWriterStatus status() override;
  std::optional<std::string> error() override;

  bool isReady();
  bool enqueue(PixelBufferRef picture, MediaTime time);
  void markVideoFinished();
  bool isAudioReady(size_t track);
  bool enqueueAudio(size_t track, const AudioBuffer& buffer, MediaTime time);
  void markAudioFinished(size_t track);

 private:
  bool openEncoder();
  bool openAudioEncoder(AudioTrack& track);
  void run();
  bool encode(const QueuedFrame& queued);
  AVFrame* convert(const PixelBuffer& picture);
  bool encodeAudio(const QueuedFrame& queued);
  bool writeSilence(AudioTrack& track, int64_t samples);
  bool encodeFifo(AudioTrack& track, bool all);
  bool finishAudio(AudioTrack& track);
  bool writePackets();
  bool writePackets(AVCodecContext* encoder, AVStream* stream, bool video);
  void flushFragment();
  void finish();
  std::optional<std::string> rewriteAsOrdinaryMp4(MediaTime sessionEnd);
  void fail(std::string message);
  bool hasFailed();

  const std::string path_;
  const FfmpegWriterOptions options_;

  // Set up before writing starts, then used by the encoder thread alone.
  OutputContext output_;
  AVStream* stream_ = nullptr;
  std::optional<VideoSettings> settings_;
  std::unique_ptr<FfmpegVideoInput> videoInput_;
  std::vector<std::unique_ptr<AudioTrack>> audioTracks_;  // in the order added
  CodecContext encoder_;
  Packet packet_;
  Frame converted_;
  Scaler scaler_;
  AVPixelFormat scalerSource_ = AV_PIX_FMT_NONE;
  int scalerWidth_ = 0, scalerHeight_ = 0;
  int64_t lastPts_ = std::numeric_limits<int64_t>::min();
  int64_t nominalDuration_ = 1;  // one frame at the expected rate, in the stream's time base
  bool unflushed_ = false;       // packets given to the muxer since the last fragment
  std::chrono::steady_clock::time_point lastPacket_;

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<QueuedFrame> queue_;     // guarded by lock_
  size_t queuedPictures_ = 0;         // guarded by lock_; the pictures in queue_
  bool finishRequested_ = false;      // guarded by lock_
  bool abandon_ = false;              // guarded by lock_; destruction without finishing
  bool videoFinished_ = false;        // guarded by lock_
  std::function<void()> completion_;  // guarded by lock_
  MovieWriterStatus status_ = MovieWriterStatus::unknown;  // guarded by lock_
  std::optional<std::string> error_;                       // guarded by lock_
  MediaTime sessionStart_ = MediaTime::zero();             // guarded by lock_
  MediaTime sessionEnd_ = MediaTime::invalid();            // guarded by lock_
  std::thread thread_;
};

bool FfmpegVideoInput::isReadyForMoreMediaData() { return writer_.isReady(); }
void FfmpegVideoInput::markAsFinished() { writer_.markVideoFinished(); }
bool FfmpegVideoInput::appendPixelBuffer(PixelBufferRef buffer, MediaTime presentationTime) {
  return writer_.enqueue(std::move(buffer), presentationTime);
}

bool FfmpegAudioInput::isReadyForMoreMediaData() { return writer_.isAudioReady(track_); }
void FfmpegAudioInput::markAsFinished() { writer_.markAudioFinished(track_); }
bool FfmpegAudioInput::appendAudio(const AudioBuffer& buffer, MediaTime presentationTime) {
  return writer_.enqueueAudio(track_, buffer, presentationTime);
}

FfmpegMovieWriter::FfmpegMovieWriter(std::string path, FfmpegWriterOptions options)
    : path_(std::move(path)), options_(options) {
  AVFormatContext* raw = nullptr;
  int err = avformat_alloc_output_context2(&raw, nullptr, "mp4", path_.c_str());
  if (err < 0 || !raw)
    throw PlatformError("FFmpeg", err, "cannot set up an MP4 file: " + ffmpegErrorText(err));
  output_.reset(raw);
  // The file is opened now, so a path that cannot be written fails here and
  // not at the first frame.
  err = avio_open(&output_->pb, path_.c_str(), AVIO_FLAG_WRITE);
  if (err < 0)
    throw PlatformError("FFmpeg", err, "cannot create " + path_ + ": " + ffmpegErrorText(err));
  packet_.reset(av_packet_alloc());
}

FfmpegMovieWriter::~FfmpegMovieWriter() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    abandon_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

MovieVideoInput* FfmpegMovieWriter::addVideoInput(const VideoSettings& settings) {
  std::lock_guard<std::mutex> guard(lock_);
  if (videoInput_ || status_ != MovieWriterStatus::unknown) return nullptr;
  const char* encoderName = settings.codec == VideoCodec::hevc ? "libx265" : "libx264";
  if (!avcodec_find_encoder_by_name(encoderName)) return nullptr;
  if (settings.width < 2 || settings.height < 2 || settings.width % 2 || settings.height % 2)
    return nullptr;
  stream_ = avformat_new_stream(output_.get(), nullptr);
  if (!stream_) return nullptr;
  settings_ = settings;
  videoInput_ = std::make_unique<FfmpegVideoInput>(*this);
  return videoInput_.get();
}

MovieAudioInput* FfmpegMovieWriter::addAudioInput(const AudioSettings& settings) {
  std::lock_guard<std::mutex> guard(lock_);
  if (status_ != MovieWriterStatus::unknown) return nullptr;
  if (settings.formatID != kAacFormat || settings.sampleRate <= 0 || settings.channels < 1 ||
      settings.channels > 2 || settings.bitRate <= 0) {
    return nullptr;
  }
  if (!avcodec_find_encoder_by_name("aac")) return nullptr;
  AVStream* stream = avformat_new_stream(output_.get(), nullptr);
  if (!stream) return nullptr;
  auto track = std::make_unique<AudioTrack>();
  track->settings = settings;
  track->stream = stream;
  track->input = std::make_unique<FfmpegAudioInput>(*this, audioTracks_.size());
  audioTracks_.push_back(std::move(track));
  return audioTracks_.back()->input.get();
}

bool FfmpegMovieWriter::openAudioEncoder(AudioTrack& track) {
  const AudioSettings& s = track.settings;
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  track.encoder.reset(avcodec_alloc_context3(codec));
  if (!track.encoder) {
    fail("cannot set up the AAC encoder");
    return false;
  }
  AVCodecContext* e = track.encoder.get();
  e->sample_fmt = AV_SAMPLE_FMT_FLTP;
  e->sample_rate = s.sampleRate;
  av_channel_layout_default(&e->ch_layout, s.channels);
  e->bit_rate = s.bitRate;
  e->time_base = AVRational{1, s.sampleRate};
  e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // the AudioSpecificConfig in the sample description
  int err = avcodec_open2(e, codec, nullptr);
  if (err < 0) {
    fail("cannot start the AAC encoder: " + ffmpegErrorText(err));
    return false;
  }
  err = avcodec_parameters_from_context(track.stream->codecpar, e);
  if (err < 0) {
    fail("cannot describe an audio track: " + ffmpegErrorText(err));
    return false;
  }
  track.stream->time_base = e->time_base;

  track.fifo.reset(av_audio_fifo_alloc(e->sample_fmt, s.channels, 4 * e->frame_size));
  track.converted.reset(av_frame_alloc());
  track.frame.reset(av_frame_alloc());
  if (!track.fifo || !track.converted || !track.frame) {
    fail("out of memory while setting up an audio track");
    return false;
  }
  AVFrame* f = track.frame.get();
  f->format = e->sample_fmt;
  f->sample_rate = e->sample_rate;
  f->nb_samples = e->frame_size;
  if (av_channel_layout_copy(&f->ch_layout, &e->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0) {
    fail("out of memory while setting up an audio track");
    return false;
  }
  return true;
}

bool FfmpegMovieWriter::openEncoder() {
  const VideoSettings& s = *settings_;
  const bool hevc = s.codec == VideoCodec::hevc;
  const AVCodec* codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
  encoder_.reset(avcodec_alloc_context3(codec));
  if (!encoder_) {
    fail("cannot set up the video encoder");
    return false;
  }
  AVCodecContext* e = encoder_.get();
  e->width = static_cast<int>(s.width);
  e->height = static_cast<int>(s.height);
  // x264 takes NV12 as captured; x265 wants planar 4:2:0.
  e->pix_fmt = hevc ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
  e->time_base = kTimeBase;
  e->framerate = AVRational{static_cast<int>(s.expectedSourceFrameRate), 1};
  e->bit_rate = s.averageBitRate;
  e->gop_size = static_cast<int>(s.maxKeyFrameInterval);
  e->max_b_frames = s.allowFrameReordering ? 2 : 0;
  if (s.bt709) {
    e->color_primaries = AVCOL_PRI_BT709;
    e->color_trc = AVCOL_TRC_BT709;
    e->colorspace = AVCOL_SPC_BT709;
    e->color_range = AVCOL_RANGE_MPEG;
  }
  e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // parameter sets in the sample description

  Options options;
  if (hevc) {
    options.set("preset", kX265Preset);
    options.set("tune", "zerolatency");
    options.set("x265-params", kX265Params);
  } else {
    options.set("preset", kX264Preset);
    options.set("tune", "zerolatency");
    options.set("x264-params", kX264Params);
    if (s.profileLevel == VideoProfileLevel::h264HighAutoLevel) options.set("profile", "high");
  }
  int err = avcodec_open2(e, codec, options.get());
  if (err < 0) {
    fail(std::string("cannot start the ") + (hevc ? "HEVC" : "H.264") +
         " encoder: " + ffmpegErrorText(err));
    return false;
  }

  err = avcodec_parameters_from_context(stream_->codecpar, e);
  if (err < 0) {
    fail("cannot describe the video track: " + ffmpegErrorText(err));
    return false;
  }
  // Apple's players and Safari play HEVC in MP4 only with this sample entry.
  if (hevc) stream_->codecpar->codec_tag = fourcc('h', 'v', 'c', '1');
  stream_->time_base = kTimeBase;
  stream_->avg_frame_rate = e->framerate;
  return true;
}

bool FfmpegMovieWriter::startWriting() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (status_ == MovieWriterStatus::writing) return true;
    if (status_ != MovieWriterStatus::unknown || !settings_) {
      if (!error_) error_ = "the movie has no video track";
      status_ = MovieWriterStatus::failed;
      return false;
    }
  }
  if (!openEncoder()) return false;
  for (const std::unique_ptr<AudioTrack>& track : audioTracks_) {
    if (!openAudioEncoder(*track)) return false;
  }

  // Fragments: an index up front without samples, then self-contained
  // fragments, so a killed process leaves a file that plays up to its last
  // fragment. The muxer cuts one whenever a second of movie has gathered.
  Options options;
  options.set("movflags", "empty_moov+default_base_moof+frag_custom");
  options.set("frag_duration", std::to_string(options_.fragmentInterval.count() * 1000).c_str());
  options.set("flush_packets", "1");
  int err = avformat_write_header(output_.get(), options.get());
  if (err < 0) {
    fail("cannot write the movie header to " + path_ + ": " + ffmpegErrorText(err));
    return false;
  }
  avio_flush(output_->pb);
  nominalDuration_ = std::max<int64_t>(
      1, av_rescale_q(1, AVRational{1, static_cast<int>(settings_->expectedSourceFrameRate)},
                      stream_->time_base));
  converted_.reset(av_frame_alloc());
  lastPacket_ = std::chrono::steady_clock::now();

  std::lock_guard<std::mutex> guard(lock_);
  status_ = MovieWriterStatus::writing;
  thread_ = std::thread([this] { run(); });
  return true;
}

void FfmpegMovieWriter::cancelWriting() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (status_ != MovieWriterStatus::unknown) return;
    status_ = MovieWriterStatus::cancelled;
  }
  avio_closep(&output_->pb);
  // Only the empty file made at creation; never a device or a pipe.
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
    ::unlink(path_.c_str());
}

void FfmpegMovieWriter::startSession(MediaTime sourceTime) {
  std::lock_guard<std::mutex> guard(lock_);
  sessionStart_ = sourceTime;
}

void FfmpegMovieWriter::endSession(MediaTime sourceTime) {
  std::lock_guard<std::mutex> guard(lock_);
  sessionEnd_ = sourceTime;
}

bool FfmpegMovieWriter::isReady() {
  std::lock_guard<std::mutex> guard(lock_);
  return status_ == MovieWriterStatus::writing && !videoFinished_ && !finishRequested_ &&
         queuedPictures_ < options_.queueCapacity;
}

bool FfmpegMovieWriter::enqueue(PixelBufferRef picture, MediaTime time) {
  if (!picture) return false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (status_ != MovieWriterStatus::writing || videoFinished_ || finishRequested_ ||
        queuedPictures_ >= options_.queueCapacity) {
      return false;
    }
    queue_.push_back({std::move(picture), time - sessionStart_, nullptr, 0});
    ++queuedPictures_;
  }
  wake_.notify_one();
  return true;
}

bool FfmpegMovieWriter::isAudioReady(size_t index) {
  std::lock_guard<std::mutex> guard(lock_);
  const AudioTrack& track = *audioTracks_.at(index);
  return status_ == MovieWriterStatus::writing && !track.finished && !finishRequested_ &&
         track.queued < options_.audioQueueCapacity;
}

bool FfmpegMovieWriter::enqueueAudio(size_t index, const AudioBuffer& buffer, MediaTime time) {
  if (buffer.frameCount() <= 0 || buffer.sampleRate <= 0) return false;
  auto copy = std::make_shared<const AudioBuffer>(buffer);
  {
    std::lock_guard<std::mutex> guard(lock_);
    AudioTrack& track = *audioTracks_.at(index);
    if (status_ != MovieWriterStatus::writing || track.finished || finishRequested_ ||
        track.queued >= options_.audioQueueCapacity) {
      return false;
    }
    queue_.push_back({nullptr, time - sessionStart_, std::move(copy), index});
    ++track.queued;
  }
  wake_.notify_one();
  return true;
}

void FfmpegMovieWriter::markAudioFinished(size_t index) {
  std::lock_guard<std::mutex> guard(lock_);
  audioTracks_.at(index)->finished = true;
}

void FfmpegMovieWriter::markVideoFinished() {
  std::lock_guard<std::mutex> guard(lock_);
  videoFinished_ = true;
}

void FfmpegMovieWriter::finishWriting(std::function<void()> completion) {
  bool running = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    running = thread_.joinable() && !finishRequested_;
    if (running) {
      finishRequested_ = true;
      completion_ = std::move(completion);
    }
  }
  if (running) {
    wake_.notify_all();
    return;
  }
  // Never started (or already finishing): nothing more will be written.
  if (completion) std::thread(std::move(completion)).detach();
}

MovieWriterStatus FfmpegMovieWriter::status() {
  std::lock_guard<std::mutex> guard(lock_);
  return status_;
}

std::optional<std::string> FfmpegMovieWriter::error() {
  std::lock_guard<std::mutex> guard(lock_);
  return error_;
}

void FfmpegMovieWriter::fail(std::string message) {
  std::lock_guard<std::mutex> guard(lock_);
  if (status_ == MovieWriterStatus::failed) return;  // the first failure is the cause
  status_ = MovieWriterStatus::failed;
  error_ = std::move(message);
  queue_.clear();
  queuedPictures_ = 0;
  for (const std::unique_ptr<AudioTrack>& track : audioTracks_) track->queued = 0;
}

bool FfmpegMovieWriter::hasFailed() {
  std::lock_guard<std::mutex> guard(lock_);
  return status_ == MovieWriterStatus::failed;
}

void FfmpegMovieWriter::run() {
  pthread_setname_np(pthread_self(), "movie-encoder");
  for (;;) {
    std::optional<QueuedFrame> next;
    bool finishing = false;
    {
      std::unique_lock<std::mutex> guard(lock_);
      const auto idleDeadline = lastPacket_ + options_.fragmentInterval;
      if (unflushed_) {
        wake_.wait_until(guard, idleDeadline,
                         [this] { return !queue_.empty() || finishRequested_ || abandon_; });
      } else {
        wake_.wait(guard, [this] { return !queue_.empty() || finishRequested_ || abandon_; });
      }
      if (abandon_) return;
      if (!queue_.empty()) {
        next = std::move(queue_.front());
        queue_.pop_front();
        if (next->audio) {
          --audioTracks_[next->track]->queued;
        } else {
          --queuedPictures_;
        }
      } else {
        finishing = finishRequested_;
      }
    }
    if (next) {
      if (!hasFailed()) (void)(next->audio ? encodeAudio(*next) : encode(*next));
      continue;
    }
    if (finishing) {
      finish();
      return;
    }
    // Nothing arrived for a while (a still screen): the muxer cuts fragments
    // only when the next sample comes, so cut this one now.
    if (unflushed_ && std::chrono::steady_clock::now() >= lastPacket_ + options_.fragmentInterval) {
      if (hasFailed()) {
        unflushed_ = false;  // nothing more reaches the file
      } else {
        flushFragment();
      }
    }
  }
}

AVFrame* FfmpegMovieWriter::convert(const PixelBuffer& picture) {
  const AVPixelFormat source = pixelFormatOf(picture.format);
  if (!scaler_ || scalerSource_ != source || scalerWidth_ != picture.width ||
      scalerHeight_ != picture.height) {
    scaler_.reset(sws_getContext(picture.width, picture.height, source, encoder_->width,
                                 encoder_->height, encoder_->pix_fmt, SWS_BILINEAR, nullptr,
                                 nullptr, nullptr));
    if (!scaler_) return nullptr;
    // RGB in full range to BT.709 video range, as the track is tagged.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(scaler_.get(), bt709, source == AV_PIX_FMT_BGRA ? 1 : 0, bt709, 0, 0,
                             1 << 16, 1 << 16);
    scalerSource_ = source;
    scalerWidth_ = picture.width;
    scalerHeight_ = picture.height;
  }
  AVFrame* out = converted_.get();
  if (!out->buf[0]) {
    out->format = encoder_->pix_fmt;
    out->width = encoder_->width;
    out->height = encoder_->height;
    if (av_frame_get_buffer(out, 0) < 0) return nullptr;
  } else if (av_frame_make_writable(out) < 0) {
    return nullptr;
  }
  const uint8_t* planes[4] = {picture.planes[0].data, picture.planes[1].data, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(picture.planes[0].bytesPerRow),
                          static_cast<int>(picture.planes[1].bytesPerRow), 0, 0};
  sws_scale(scaler_.get(), planes, strides, 0, picture.height, out->data, out->linesize);
  return out;
}

bool FfmpegMovieWriter::encode(const QueuedFrame& queued) {
  const PixelBuffer& picture = *queued.picture;
  Frame wrapped;
  AVFrame* frame = nullptr;
  if (picture.format == PixelFormat::nv12VideoRange && encoder_->pix_fmt == AV_PIX_FMT_NV12 &&
      picture.width == encoder_->width && picture.height == encoder_->height &&
      picture.planeCount == 2) {
    // The captured NV12 picture goes to the encoder as it is, kept alive by
    // a reference that the frame releases when the encoder is done with it.
    wrapped.reset(av_frame_alloc());
    frame = wrapped.get();
    auto* keep = new PixelBufferRef(queued.picture);
    frame->buf[0] = av_buffer_create(
        picture.planes[0].data, picture.planes[0].bytesPerRow * static_cast<size_t>(picture.height),
        [](void* opaque, uint8_t*) { delete static_cast<PixelBufferRef*>(opaque); }, keep,
        AV_BUFFER_FLAG_READONLY);
    if (!frame->buf[0]) {
      delete keep;
      fail("out of memory while encoding");
      return false;
    }
    frame->format = AV_PIX_FMT_NV12;
    frame->width = picture.width;
    frame->height = picture.height;
    for (int i = 0; i < 2; ++i) {
      frame->data[i] = picture.planes[static_cast<size_t>(i)].data;
      frame->linesize[i] = static_cast<int>(picture.planes[static_cast<size_t>(i)].bytesPerRow);
    }
  } else {
    frame = convert(picture);
    if (!frame) {
      fail("cannot convert a captured picture for the encoder");
      return false;
    }
  }

  int64_t pts = toTimeBase(queued.time, encoder_->time_base);
  if (pts <= lastPts_) pts = lastPts_ + 1;  // strictly increasing, whatever the rounding
  lastPts_ = pts;
  frame->pts = pts;
  frame->color_range = encoder_->color_range;
  frame->colorspace = encoder_->colorspace;
  frame->color_primaries = encoder_->color_primaries;
  frame->color_trc = encoder_->color_trc;

  int err = avcodec_send_frame(encoder_.get(), frame);
  if (err < 0) {
    fail("cannot encode a frame: " + ffmpegErrorText(err));
    return false;
  }
  return writePackets();
}

bool FfmpegMovieWriter::encodeAudio(const QueuedFrame& queued) {
  AudioTrack& track = *audioTracks_[queued.track];
  const AudioBuffer& buffer = *queued.audio;
  AVCodecContext* e = track.encoder.get();
  const int frames = static_cast<int>(buffer.frameCount());
  if (!track.resampler || track.resamplerRate != buffer.sampleRate ||
      track.resamplerChannels != buffer.channels) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, buffer.channels);
    SwrContext* resampler = nullptr;
    int err = swr_alloc_set_opts2(&resampler, &e->ch_layout, e->sample_fmt, e->sample_rate, &layout,
                                  AV_SAMPLE_FMT_FLT, buffer.sampleRate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (err >= 0) err = swr_init(resampler);
    if (err < 0) {
      swr_free(&resampler);
      fail("cannot convert captured sound for the AAC encoder: " + ffmpegErrorText(err));
      return false;
    }
    track.resampler.reset(resampler);
    track.resamplerRate = buffer.sampleRate;
    track.resamplerChannels = buffer.channels;
  }

  // The buffer's place on the track's sample clock. The encoder's first
  // packet holds only its start-up delay (initial_padding samples) and sits
  // at movie time zero; without an edit list, which fragments cannot carry,
  // players play it. So the track's first encoded sample is heard at movie
  // time initial_padding, and a captured sample goes where it will be heard
  // at its own movie time; sound from before that is cut, a later start is
  // preceded by silence.
  const int64_t position =
      toTimeBase(queued.time, AVRational{1, e->sample_rate}) - e->initial_padding;
  if (position > track.nextSample && !writeSilence(track, position - track.nextSample)) {
    return false;
  }
  const int64_t overlap = track.nextSample - position;

  AVFrame* converted = track.converted.get();
  const int capacity = swr_get_out_samples(track.resampler.get(), frames);
  if (capacity < 0) {
    fail("cannot convert captured sound for the AAC encoder");
    return false;
  }
  if (converted->nb_samples < capacity) {
    av_frame_unref(converted);
    converted->format = e->sample_fmt;
    converted->sample_rate = e->sample_rate;
    converted->nb_samples = capacity;
    if (av_channel_layout_copy(&converted->ch_layout, &e->ch_layout) < 0 ||
        av_frame_get_buffer(converted, 0) < 0) {
      fail("out of memory while encoding sound");
      return false;
    }
  }
  const auto* input = reinterpret_cast<const uint8_t*>(buffer.samples.data());
  const int got =
      swr_convert(track.resampler.get(), converted->extended_data, capacity, &input, frames);
  if (got < 0) {
    fail("cannot convert captured sound for the AAC encoder: " + ffmpegErrorText(got));
    return false;
  }
  if (overlap >= got) return true;
  const int skip = overlap > 0 ? static_cast<int>(overlap) : 0;
  void* planes[AV_NUM_DATA_POINTERS] = {};
  for (int c = 0; c < e->ch_layout.nb_channels && c < AV_NUM_DATA_POINTERS; ++c) {
    planes[c] = converted->extended_data[c] + static_cast<size_t>(skip) * sizeof(float);
  }
  if (av_audio_fifo_write(track.fifo.get(), planes, got - skip) < got - skip) {
    fail("out of memory while encoding sound");
    return false;
  }
  track.nextSample += got - skip;
  return encodeFifo(track, false);
}

bool FfmpegMovieWriter::writeSilence(AudioTrack& track, int64_t samples) {
  static const std::vector<float> zeros(1024, 0.0f);
  void* planes[AV_NUM_DATA_POINTERS] = {};
  for (int c = 0; c < track.encoder->ch_layout.nb_channels && c < AV_NUM_DATA_POINTERS; ++c) {
    planes[c] = const_cast<float*>(zeros.data());  // only read
  }
  while (samples > 0) {
    const int n = static_cast<int>(std::min<int64_t>(samples, static_cast<int64_t>(zeros.size())));
    if (av_audio_fifo_write(track.fifo.get(), planes, n) < n) {
      fail("out of memory while encoding sound");
      return false;
    }
    track.nextSample += n;
    samples -= n;
    if (!encodeFifo(track, false)) return false;
  }
  return true;
}

// Encodes every whole frame in the FIFO; with all, also the rest as a last,
// shorter frame (padded with silence where the encoder wants whole ones).
bool FfmpegMovieWriter::encodeFifo(AudioTrack& track, bool all) {
  AVCodecContext* e = track.encoder.get();
  const int frameSize = e->frame_size > 0 ? e->frame_size : 1024;
  AVFrame* frame = track.frame.get();
  for (;;) {
    const int available = av_audio_fifo_size(track.fifo.get());
    if (available <= 0 || (available < frameSize && !all)) return true;
    const int n = std::min(available, frameSize);
    frame->nb_samples = frameSize;  // the whole buffer, for make_writable
    if (av_frame_make_writable(frame) < 0) {
      fail("out of memory while encoding sound");
      return false;
    }
    if (av_audio_fifo_read(track.fifo.get(), reinterpret_cast<void**>(frame->extended_data), n) <
        n) {
      fail("cannot encode sound: the audio FIFO ran dry");
      return false;
    }
    int samples = n;
    if (n < frameSize && !(e->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
      av_samples_set_silence(frame->extended_data, n, frameSize - n, e->ch_layout.nb_channels,
                             e->sample_fmt);
      samples = frameSize;
    }
    frame->nb_samples = samples;
    frame->pts = track.encodedSamples + e->initial_padding;  // packets from zero
    track.encodedSamples += samples;
    int err = avcodec_send_frame(e, frame);
    if (err < 0) {
      fail("cannot encode sound: " + ffmpegErrorText(err));
      return false;
    }
    if (!writePackets(e, track.stream, false)) return false;
  }
}

bool FfmpegMovieWriter::finishAudio(AudioTrack& track) {
  if (!encodeFifo(track, true)) return false;
  int err = avcodec_send_frame(track.encoder.get(), nullptr);  // drain the encoder
  if (err < 0) {
    fail("cannot encode sound: " + ffmpegErrorText(err));
    return false;
  }
  return writePackets(track.encoder.get(), track.stream, false);
}

bool FfmpegMovieWriter::writePackets() { return writePackets(encoder_.get(), stream_, true); }

bool FfmpegMovieWriter::writePackets(AVCodecContext* encoder, AVStream* stream, bool video) {
  for (;;) {
    int err = avcodec_receive_packet(encoder, packet_.get());
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
    if (err < 0) {
      fail(std::string("cannot encode ") + (video ? "a frame: " : "sound: ") +
           ffmpegErrorText(err));
      return false;
    }
    packet_->stream_index = stream->index;
    if (video) {
      packet_->duration = av_rescale_q(nominalDuration_, stream->time_base, encoder->time_base);
    }
    av_packet_rescale_ts(packet_.get(), encoder->time_base, stream->time_base);
    // Straight to the muxer, not through its interleaving queue: that queue
    // would hold the sound back for as long as a still screen gives no
    // picture, and the fragments cut meanwhile would lack it. The fragments
    // hold each track's samples apart, so the order across tracks is free.
    // The muxer also cuts fragments of its own (a second of sound gathered
    // while a still screen gives no picture); the next one must start at
    // its first sample's own time, not where the last picture's nominal
    // duration ended, or every later picture would move to that point.
    av_opt_set(output_->priv_data, "movflags", "+frag_discont", 0);
    err = av_write_frame(output_.get(), packet_.get());
    av_packet_unref(packet_.get());
    if (err < 0) {
      fail("cannot write " + path_ + ": " + ffmpegErrorText(err));
      return false;
    }
    unflushed_ = true;
    lastPacket_ = std::chrono::steady_clock::now();
  }
}

void FfmpegMovieWriter::flushFragment() {
  // A fragment cut without a following sample ends the last sample after its
  // nominal duration; frag_discont makes the next fragment keep its own,
  // later, time instead of following on directly.
  int err = av_write_frame(output_.get(), nullptr);
  if (err >= 0) av_opt_set(output_->priv_data, "movflags", "+frag_discont", 0);
  avio_flush(output_->pb);
  if (err < 0 || output_->pb->error < 0) {
    fail("cannot write " + path_ + ": " + ffmpegErrorText(err < 0 ? err : output_->pb->error));
  }
  unflushed_ = false;
}

void FfmpegMovieWriter::finish() {
  MediaTime sessionEnd;
  std::function<void()> completion;
  {
    std::lock_guard<std::mutex> guard(lock_);
    sessionEnd = sessionEnd_.isValid() ? sessionEnd_ - sessionStart_ : MediaTime::invalid();
    completion = std::move(completion_);
  }
  if (!hasFailed()) {
    int err = avcodec_send_frame(encoder_.get(), nullptr);  // drain the encoder
    if (err >= 0) (void)writePackets();
  }
  for (const std::unique_ptr<AudioTrack>& track : audioTracks_) {
    if (!hasFailed()) (void)finishAudio(*track);
  }
  int err = av_write_trailer(output_.get());
  avio_flush(output_->pb);
  int ioError = output_->pb->error;
  avio_closep(&output_->pb);
  if (!hasFailed() && (err < 0 || ioError < 0)) {
    fail("cannot write " + path_ + ": " + ffmpegErrorText(err < 0 ? err : ioError));
  }

  if (!hasFailed() && options_.rewriteAtFinish && isRegularFile(path_)) {
    if (std::optional<std::string> why = rewriteAsOrdinaryMp4(sessionEnd)) {
      fail("could not rewrite " + path_ +
           " as an ordinary MP4 (the fragmented recording is kept): " + *why);
    }
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (status_ != MovieWriterStatus::failed) status_ = MovieWriterStatus::completed;
  }
  if (completion) completion();
}

// Copies the fragmented file's samples into a new, ordinary MP4 beside it
// (index in front, one sample table), then renames it over the original.
// Returns why it failed; the original is untouched then.
std::optional<std::string> FfmpegMovieWriter::rewriteAsOrdinaryMp4(MediaTime sessionEnd) {
  const size_t slash = path_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash);
  const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  std::string tempPath = dir + "/." + base + ".rewrite-XXXXXX";
  std::vector<char> pattern(tempPath.begin(), tempPath.end());
  pattern.push_back('\0');
  int tempFd = ::mkstemp(pattern.data());
  if (tempFd < 0) return std::string(std::strerror(errno));
  tempPath = pattern.data();
  struct stat original {};
  if (::stat(path_.c_str(), &original) == 0) (void)::fchmod(tempFd, original.st_mode & 07777);
  ::close(tempFd);

  auto failed = [&tempPath](std::string why) -> std::optional<std::string> {
    ::unlink(tempPath.c_str());
    return why;
  };

  AVFormatContext* rawInput = nullptr;
  Options inputOptions;
  inputOptions.set("use_tfdt", "1");
  int err = avformat_open_input(&rawInput, path_.c_str(), nullptr, inputOptions.get());
  if (err < 0) return failed("cannot read it back: " + ffmpegErrorText(err));
  InputContext input(rawInput);
  if (input->nb_streams != output_->nb_streams ||
      static_cast<int>(input->nb_streams) <= stream_->index) {
    return failed("it does not hold the tracks written");
  }

  AVFormatContext* rawOutput = nullptr;
  err = avformat_alloc_output_context2(&rawOutput, nullptr, "mp4", tempPath.c_str());
  if (err < 0 || !rawOutput) return failed(ffmpegErrorText(err));
  OutputContext output(rawOutput);
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVStream* in = input->streams[i];
    AVStream* out = avformat_new_stream(output.get(), nullptr);
    if (!out) return failed("out of memory");
    err = avcodec_parameters_copy(out->codecpar, in->codecpar);
    if (err < 0) return failed(ffmpegErrorText(err));
    out->codecpar->codec_tag = in->codecpar->codec_tag;
    out->time_base = in->time_base;
    if (static_cast<int>(i) == stream_->index) out->avg_frame_rate = stream_->avg_frame_rate;
  }
  err = avio_open(&output->pb, tempPath.c_str(), AVIO_FLAG_WRITE);
  if (err < 0) return failed(ffmpegErrorText(err));
  Options outputOptions;
  outputOptions.set("movflags", "+faststart");
  err = avformat_write_header(output.get(), outputOptions.get());
  if (err < 0) return failed(ffmpegErrorText(err));

  // The video track's last picture is held back, so that its duration can
  // end the movie exactly at the session's end; audio goes through as read.
  const int video = stream_->index;
  AVStream* in = input->streams[video];
  Packet held(av_packet_alloc());
  Packet next(av_packet_alloc());
  bool holding = false;
  auto write = [&](AVPacket* packet) -> int {
    const int index = packet->stream_index;
    av_packet_rescale_ts(packet, input->streams[index]->time_base,
                         output->streams[index]->time_base);
    packet->pos = -1;
    return av_interleaved_write_frame(output.get(), packet);
  };
  while ((err = av_read_frame(input.get(), next.get())) >= 0) {
    if (next->stream_index != video) {
      if ((err = write(next.get())) < 0) return failed(ffmpegErrorText(err));
      continue;
    }
    if (holding) {
      if (next->dts > held->dts) held->duration = next->dts - held->dts;
      if ((err = write(held.get())) < 0) return failed(ffmpegErrorText(err));
    }
    std::swap(held, next);
    av_packet_unref(next.get());
    holding = true;
  }
  if (err != AVERROR_EOF) return failed("cannot read it back: " + ffmpegErrorText(err));
  if (holding) {
    if (sessionEnd.isValid()) {
      int64_t end = toTimeBase(sessionEnd, in->time_base);
      held->duration = std::max<int64_t>(1, end - held->pts);
    }
    if ((err = write(held.get())) < 0) return failed(ffmpegErrorText(err));
  }
  err = av_write_trailer(output.get());
  if (err < 0) return failed(ffmpegErrorText(err));
  avio_flush(output->pb);
  if (output->pb->error < 0) return failed(ffmpegErrorText(output->pb->error));
  avio_closep(&output->pb);

  // Durable before it replaces the only copy of the recording.
  int fd = ::open(tempPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    int saved = errno;
    if (fd >= 0) ::close(fd);
    return failed(std::strerror(saved));
  }
  ::close(fd);
  if (::rename(tempPath.c_str(), path_.c_str()) != 0) return failed(std::strerror(errno));
  return std::nullopt;
}

}  // namespace

FfmpegMovieWriterFactory::FfmpegMovieWriterFactory(FfmpegWriterOptions options)
    : options_(options) {
  // The recorder writes nothing to standard error; FFmpeg's messages would.
  av_log_set_level(AV_LOG_QUIET);
}

std::unique_ptr<MovieWriter> FfmpegMovieWriterFactory::makeWriter(const std::string& path) {
  return std::make_unique<FfmpegMovieWriter>(path, options_);
}

}  // namespace orvex::media
