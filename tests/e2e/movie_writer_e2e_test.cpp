// The FFmpeg movie writer, in-process, checked with ffprobe and ffmpeg as
// independent readers. No X server is involved.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/ffmpeg_movie_writer.h"
#include "platform/platform_error.h"
#include "tests/harness/child_process.h"

namespace orvex::media {
namespace {

using nlohmann::json;

const std::vector<std::string> kEnv = {"PATH=/usr/local/bin:/usr/bin:/bin"};

struct Rgb {
  uint8_t r, g, b;
};

// BT.709 video range, as a capture in '420v' delivers it.
void toYuv709(Rgb c, uint8_t& y, uint8_t& u, uint8_t& v) {
  double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
  double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  y = static_cast<uint8_t>(std::lround(16 + 219 * luma));
  u = static_cast<uint8_t>(std::lround(128 + 224 * (b - luma) / 1.8556));
  v = static_cast<uint8_t>(std::lround(128 + 224 * (r - luma) / 1.5748));
}

PixelBufferRef nv12Picture(int width, int height, Rgb colour) {
  auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(width * height * 3 / 2));
  uint8_t y, u, v;
  toYuv709(colour, y, u, v);
  std::fill(bytes->begin(), bytes->begin() + width * height, y);
  for (size_t i = static_cast<size_t>(width * height); i < bytes->size(); i += 2) {
    (*bytes)[i] = u;
    (*bytes)[i + 1] = v;
  }
  auto p = std::make_shared<PixelBuffer>();
  p->format = PixelFormat::nv12VideoRange;
  p->width = width;
  p->height = height;
  p->planeCount = 2;
  p->planes[0] = {bytes->data(), static_cast<size_t>(width), width, height};
  p->planes[1] = {bytes->data() + width * height, static_cast<size_t>(width), width / 2,
                  height / 2};
  p->storage = bytes;
  return p;
}

PixelBufferRef bgraPicture(int width, int height, Rgb colour) {
  auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(width * height * 4));
  for (size_t i = 0; i < bytes->size(); i += 4) {
    (*bytes)[i] = colour.b;
    (*bytes)[i + 1] = colour.g;
    (*bytes)[i + 2] = colour.r;
    (*bytes)[i + 3] = 255;
  }
  auto p = std::make_shared<PixelBuffer>();
  p->format = PixelFormat::bgra;
  p->width = width;
  p->height = height;
  p->planeCount = 1;
  p->planes[0] = {bytes->data(), static_cast<size_t>(width * 4), width, height};
  p->storage = bytes;
  return p;
}

MediaTime at(double seconds) { return MediaTime::fromNanos(std::llround(seconds * 1e9)); }

VideoSettings settingsFor(VideoCodec codec, int width, int height, int fps) {
  VideoSettings s;
  s.codec = codec;
  s.width = width;
  s.height = height;
  s.averageBitRate = 8'000'000;
  s.expectedSourceFrameRate = fps;
  s.maxKeyFrameInterval = fps * 2;
  s.allowFrameReordering = false;
  if (codec == VideoCodec::h264) s.profileLevel = VideoProfileLevel::h264HighAutoLevel;
  return s;
}

json probe(const std::string& path, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {
      "ffprobe", "-v", "error", "-of", "json", "-count_frames", "-show_streams", "-show_format"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(path);
  test::CommandResult result = test::runCommand(argv, kEnv);
  EXPECT_TRUE(result.status.success()) << result.err;
  return result.out.empty() ? json::object() : json::parse(result.out);
}

std::vector<double> frameTimes(const std::string& path) {
  test::CommandResult result =
      test::runCommand({"ffprobe", "-v", "error", "-of", "json", "-select_streams", "v:0",
                        "-show_entries", "packet=pts_time", path},
                       kEnv);
  std::vector<double> times;
  if (!result.status.success()) return times;
  const json parsed = json::parse(result.out);
  for (const json& packet : parsed["packets"]) {
    times.push_back(std::stod(packet["pts_time"].get<std::string>()));
  }
  return times;
}

// The top-level boxes of an MP4 file, in order.
std::vector<std::string> topLevelBoxes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> boxes;
  for (;;) {
    unsigned char header[16];
    if (!in.read(reinterpret_cast<char*>(header), 8)) break;
    uint64_t size = (uint64_t{header[0]} << 24) | (uint64_t{header[1]} << 16) |
                    (uint64_t{header[2]} << 8) | header[3];
    boxes.emplace_back(reinterpret_cast<char*>(header) + 4, 4);
    uint64_t headerSize = 8;
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(header) + 8, 8)) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | header[i];
      headerSize = 16;
    }
    if (size == 0) break;  // to the end of the file
    in.seekg(static_cast<std::streamoff>(size - headerSize), std::ios::cur);
  }
  return boxes;
}

// The average colour of a decoded frame (index counted from 0).
Rgb decodedColour(const std::string& path, int index) {
  test::CommandResult result = test::runCommand(
      {"ffmpeg", "-v", "error", "-i", path, "-vf", "select=eq(n\\," + std::to_string(index) + ")",
       "-vframes", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
      kEnv);
  EXPECT_TRUE(result.status.success()) << result.err;
  double sum[3] = {0, 0, 0};
  size_t pixels = result.out.size() / 3;
  for (size_t i = 0; i < pixels * 3; ++i) sum[i % 3] += static_cast<uint8_t>(result.out[i]);
  if (pixels == 0) return {0, 0, 0};
  return {static_cast<uint8_t>(sum[0] / pixels), static_cast<uint8_t>(sum[1] / pixels),
          static_cast<uint8_t>(sum[2] / pixels)};
}

void finish(MovieWriter& writer) {
  std::promise<void> done;
  writer.finishWriting([&done] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

// Appends, waiting while the queue is full, as a real-time source would not:
// these tests want every frame in the file.
void appendAll(MovieVideoInput& input,
               const std::vector<std::pair<PixelBufferRef, double>>& frames) {
  for (const auto& [picture, time] : frames) {
    for (int i = 0; i < 2000 && !input.isReadyForMoreMediaData(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(input.appendPixelBuffer(picture, at(time)));
  }
}

class MovieWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/movie-writer-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { test::runCommand({"rm", "-rf", dir_}, kEnv); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

TEST_F(MovieWriterTest, H264FromNv12IsHighProfileBt709WithEveryFrameAndTheSessionsLength) {
  const std::string file = path("h264.mp4");
  FfmpegMovieWriterFactory factory;
  std::unique_ptr<MovieWriter> writer = factory.makeWriter(file);
  MovieVideoInput* input = writer->addVideoInput(settingsFor(VideoCodec::h264, 320, 240, 30));
  ASSERT_NE(input, nullptr);
  EXPECT_FALSE(input->isReadyForMoreMediaData());  // not before writing starts
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(MediaTime::zero());

  std::vector<std::pair<PixelBufferRef, double>> frames;
  for (int i = 0; i < 30; ++i) frames.emplace_back(nv12Picture(320, 240, Rgb{0, 0, 255}), i / 30.0);
  PixelBufferRef last = nv12Picture(320, 240, Rgb{0, 255, 0});
  frames.emplace_back(last, 1.0);
  frames.emplace_back(last, 1.5);  // the repeated last picture at the stop
  appendAll(*input, frames);
  input->markAsFinished();
  EXPECT_FALSE(input->isReadyForMoreMediaData());
  writer->endSession(at(1.5));
  finish(*writer);
  EXPECT_EQ(writer->status(), MovieWriterStatus::completed) << writer->error().value_or("");

  json info = probe(file);
  ASSERT_EQ(info["streams"].size(), 1u);
  const json& v = info["streams"][0];
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["profile"], "High");
  EXPECT_EQ(v["width"], 320);
  EXPECT_EQ(v["height"], 240);
  EXPECT_EQ(v["pix_fmt"], "yuv420p");
  EXPECT_EQ(v["color_range"], "tv");
  EXPECT_EQ(v["color_space"], "bt709");
  EXPECT_EQ(v["color_transfer"], "bt709");
  EXPECT_EQ(v["color_primaries"], "bt709");
  EXPECT_EQ(v.value("has_b_frames", -1), 0);
  EXPECT_EQ(v["nb_read_frames"], "32");
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 1.5, 0.02);

  // An ordinary MP4 with its index in front, no fragments left.
  std::vector<std::string> boxes = topLevelBoxes(file);
  ASSERT_GE(boxes.size(), 3u);
  EXPECT_EQ(boxes[0], "ftyp");
  EXPECT_EQ(boxes[1], "moov");
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0);

  Rgb first = decodedColour(file, 0);
  EXPECT_LT(first.r, 30);
  EXPECT_LT(first.g, 30);
  EXPECT_GT(first.b, 220);
  Rgb end = decodedColour(file, 31);
  EXPECT_GT(end.g, 220);
  EXPECT_LT(end.r, 30);
}

TEST_F(MovieWriterTest, HevcFromBgraIsTaggedHvc1AndBt709) {
  const std::string file = path("hevc.mp4");
  FfmpegMovieWriterFactory factory;
  std::unique_ptr<MovieWriter> writer = factory.makeWriter(file);
  MovieVideoInput* input = writer->addVideoInput(settingsFor(VideoCodec::hevc, 320, 240, 30));
  ASSERT_NE(input, nullptr);
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(MediaTime::zero());
  std::vector<std::pair<PixelBufferRef, double>> frames;
  for (int i = 0; i < 10; ++i) frames.emplace_back(bgraPicture(320, 240, Rgb{255, 0, 0}), i / 30.0);
  appendAll(*input, frames);
  input->markAsFinished();
  writer->endSession(at(9 / 30.0));
  finish(*writer);
  EXPECT_EQ(writer->status(), MovieWriterStatus::completed) << writer->error().value_or("");

  json info = probe(file);
  const json& v = info["streams"][0];
  EXPECT_EQ(v["codec_name"], "hevc");
  EXPECT_EQ(v["codec_tag_string"], "hvc1");
  EXPECT_EQ(v["color_range"], "tv");
  EXPECT_EQ(v["color_space"], "bt709");
  EXPECT_EQ(v["color_transfer"], "bt709");
  EXPECT_EQ(v["color_primaries"], "bt709");
  EXPECT_EQ(v["nb_read_frames"], "10");
  Rgb red = decodedColour(file, 5);
  EXPECT_GT(red.r, 225);
  EXPECT_LT(red.g, 30);
  EXPECT_LT(red.b, 30);
}

// Both forms of the file: the ordinary one after the rewrite, and the
// fragmented one a killed recording leaves behind.
TEST_F(MovieWriterTest, FrameTimesFollowThePresentationTimesAcrossAStillSpell) {
  for (bool rewrite : {true, false}) {
    const std::string file = path(rewrite ? "vfr.mp4" : "vfr-fragmented.mp4");
    FfmpegMovieWriterFactory factory(
        FfmpegWriterOptions{std::chrono::milliseconds(300), 4, rewrite});
    std::unique_ptr<MovieWriter> writer = factory.makeWriter(file);
    MovieVideoInput* input = writer->addVideoInput(settingsFor(VideoCodec::h264, 160, 120, 60));
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::zero());
    appendAll(*input, {{nv12Picture(160, 120, {10, 10, 10}), 0.0},
                       {nv12Picture(160, 120, {20, 20, 20}), 0.1}});
    // Nothing for a while: the writer cuts a fragment on its own meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    appendAll(*input, {{nv12Picture(160, 120, {30, 30, 30}), 3.0},
                       {nv12Picture(160, 120, {40, 40, 40}), 3.25},
                       {nv12Picture(160, 120, {40, 40, 40}), 4.0}});
    input->markAsFinished();
    writer->endSession(at(4.0));
    finish(*writer);
    ASSERT_EQ(writer->status(), MovieWriterStatus::completed) << writer->error().value_or("");

    std::vector<std::string> boxes = topLevelBoxes(file);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof") > 0, !rewrite);
    std::vector<double> times = frameTimes(file);
    std::vector<double> expected = {0.0, 0.1, 3.0, 3.25, 4.0};
    ASSERT_EQ(times.size(), expected.size()) << file;
    for (size_t i = 0; i < times.size(); ++i)
      EXPECT_NEAR(times[i], expected[i], 0.001) << file << " " << i;
    if (rewrite) {
      EXPECT_NEAR(std::stod(probe(file)["format"]["duration"].get<std::string>()), 4.0, 0.01);
    }
  }
}

TEST_F(MovieWriterTest, AnUnwritablePathFailsWhenTheWriterIsMade) {
  FfmpegMovieWriterFactory factory;
  try {
    factory.makeWriter(path("no/such/dir/x.mp4"));
    ADD_FAILURE() << "made a writer";
  } catch (const PlatformError& e) {
    EXPECT_NE(e.description().find("cannot create " + path("no/such/dir/x.mp4")), std::string::npos)
        << e.description();
    EXPECT_NE(e.description().find("No such file or directory"), std::string::npos)
        << e.description();
  }
}

TEST_F(MovieWriterTest, AFullDiskFailsTheWriterWithItsDescription) {
  FfmpegMovieWriterFactory factory;
  std::unique_ptr<MovieWriter> writer = factory.makeWriter("/dev/full");
  MovieVideoInput* input = writer->addVideoInput(settingsFor(VideoCodec::h264, 320, 240, 30));
  bool started = writer->startWriting();
  if (started) {
    writer->startSession(MediaTime::zero());
    for (int i = 0; i < 20; ++i) {
      if (input->isReadyForMoreMediaData())
        input->appendPixelBuffer(nv12Picture(320, 240, {9, 9, 9}), at(i / 10.0));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    input->markAsFinished();
    writer->endSession(at(2));
    finish(*writer);
  }
  EXPECT_EQ(writer->status(), MovieWriterStatus::failed);
  ASSERT_TRUE(writer->error());
  EXPECT_NE(writer->error()->find("No space left on device"), std::string::npos)
      << *writer->error();
  struct stat st {};
  EXPECT_EQ(::stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(MovieWriterTest, TheQueueIsBoundedAndTheWriterSaysWhenItIsFull) {
  const std::string file = path("bounded.mp4");
  FfmpegMovieWriterFactory factory(FfmpegWriterOptions{std::chrono::milliseconds(1000), 2, true});
  std::unique_ptr<MovieWriter> writer = factory.makeWriter(file);
  MovieVideoInput* input = writer->addVideoInput(settingsFor(VideoCodec::h264, 1920, 1080, 60));
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(MediaTime::zero());
  PixelBufferRef picture = nv12Picture(1920, 1080, {200, 100, 50});
  int accepted = 0, refused = 0;
  for (int i = 0; i < 50; ++i) {
    bool ready = input->isReadyForMoreMediaData();
    bool ok = input->appendPixelBuffer(picture, at(i / 60.0));
    // This thread is the only producer: room seen by the check is still
    // there for the append (the encoder can only make more, so a refused
    // check may still be followed by an accepted append).
    EXPECT_TRUE(ok || !ready);
    (ok ? accepted : refused)++;
  }
  EXPECT_GT(refused, 0);  // fifty 1080p frames in a tight loop outrun any encoder
  EXPECT_GT(accepted, 1);
  input->markAsFinished();
  writer->endSession(at(1));
  finish(*writer);
  EXPECT_EQ(writer->status(), MovieWriterStatus::completed) << writer->error().value_or("");
  EXPECT_EQ(probe(file)["streams"][0]["nb_read_frames"], std::to_string(accepted));
}

TEST_F(MovieWriterTest, CancellingBeforeAnyFrameLeavesNoFile) {
  const std::string file = path("cancelled.mp4");
  FfmpegMovieWriterFactory factory;
  std::unique_ptr<MovieWriter> writer = factory.makeWriter(file);
  ASSERT_NE(writer->addVideoInput(settingsFor(VideoCodec::h264, 320, 240, 30)), nullptr);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);  // opened at creation
  writer->cancelWriting();
  EXPECT_NE(::stat(file.c_str(), &st), 0);
}

// A recording process killed with SIGKILL: runs the writer in a child that
// kills itself, then reads what it left.
std::string recordThenKill(const std::string& file, const std::vector<double>& times,
                           int waitAfterMs) {
  pid_t child = fork();
  if (child == 0) {
    FfmpegMovieWriterFactory factory;
    std::unique_ptr<MovieWriter> writer = factory.makeWriter(file);
    MovieVideoInput* input = writer->addVideoInput(settingsFor(VideoCodec::h264, 320, 240, 30));
    if (!input || !writer->startWriting()) _exit(3);
    writer->startSession(MediaTime::zero());
    auto start = std::chrono::steady_clock::now();
    int index = 0;
    for (double t : times) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(std::llround(t * 1e6)));
      Rgb colour{static_cast<uint8_t>(index * 7), 100, static_cast<uint8_t>(255 - index * 7)};
      while (!input->isReadyForMoreMediaData())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      input->appendPixelBuffer(nv12Picture(320, 240, colour), at(t));
      ++index;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(waitAfterMs));
    ::kill(::getpid(), SIGKILL);
    _exit(4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? "killed"
                                                            : "status " + std::to_string(status);
}

TEST_F(MovieWriterTest, AKilledRecordingLeavesAPlayableFileOfAllButItsLastSecond) {
  const std::string file = path("killed.mp4");
  std::vector<double> times;
  for (int i = 0; i < 90; ++i) times.push_back(i / 30.0);  // three seconds of changing pictures
  ASSERT_EQ(recordThenKill(file, times, 200), "killed");
  json info = probe(file);
  ASSERT_EQ(info["streams"].size(), 1u);
  EXPECT_EQ(info["streams"][0]["codec_name"], "h264");
  std::vector<double> played = frameTimes(file);
  ASSERT_FALSE(played.empty());
  EXPECT_GE(played.back(), 1.9);  // at most about one second lost
}

TEST_F(MovieWriterTest, AKilledRecordingOfAStillScreenStillHoldsItsPicture) {
  const std::string file = path("still.mp4");
  ASSERT_EQ(recordThenKill(file, {0.0}, 1800), "killed");
  json info = probe(file);
  ASSERT_EQ(info["streams"].size(), 1u);
  EXPECT_EQ(info["streams"][0]["nb_read_frames"], "1");
  Rgb c = decodedColour(file, 0);
  EXPECT_GT(c.b, 200);
}

}  // namespace
}  // namespace orvex::media
