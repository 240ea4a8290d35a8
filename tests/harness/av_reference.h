#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/child_process.h"

namespace orvex::test {

// When the reference says one burst reached the sink and its colour was
// shown, on the monotonic clock in nanoseconds.
struct BurstTimes {
  int64_t sound = 0;
  int64_t picture = 0;
  // What a movie of it should show as its offset (sound later when positive).
  double expectedOffset() const { return static_cast<double>(sound - picture) / 1e9; }
};

// A running orvex-av-reference (bench/tools/av_reference.cpp): its window,
// blue, then red and green in turn at each burst, and its own PipeWire
// playback stream. Started with the given environment and options, and
// waited for until it says "ready". Stopped by the destructor.
class AvReference {
 public:
  // Whether the program was built (it belongs to the benchmarks).
  static bool built();
  // Throws std::runtime_error when it does not become ready within 20 s.
  AvReference(const std::vector<std::string>& env, const std::vector<std::string>& args);
  ~AvReference();
  AvReference(const AvReference&) = delete;
  AvReference& operator=(const AvReference&) = delete;

  pid_t pid() const { return process_->pid(); }
  // One burst and colour change about 300 ms from now; absent when the
  // reference does not report it within 5 s.
  std::optional<BurstTimes> burst();
  // count bursts, `apart` after each one's report; stops at the first that
  // is not reported.
  std::vector<BurstTimes> bursts(int count, Millis apart);

 private:
  std::unique_ptr<ChildProcess> process_;
};

// The times in seconds, in a movie of the reference's window, of each
// change between its colours (the first video stream), and of each burst's
// onset in one audio stream (0: the first): where its first channel first
// passes half the loudest sample after 200 ms of quieter sound.
std::vector<double> colourChanges(const std::string& file);
std::vector<double> burstOnsets(const std::string& file, int audioStream);

// Expects (GoogleTest, non-fatal) one colour change and one onset per burst
// in the movie, each burst's offset from its change what the reference says
// within maxError seconds, and prints each error.
void expectBurstsInPlace(const std::string& file, int audioStream,
                         const std::vector<BurstTimes>& bursts, double maxError);

}  // namespace orvex::test
