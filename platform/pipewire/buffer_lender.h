#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

struct pw_buffer;
struct pw_loop;
struct pw_stream;
struct spa_loop;

namespace orvex::pipewire {

// Lends PipeWire's buffers to samples: a picture that needs neither scaling
// nor conversion is the buffer's own memory, handed to the encoder without
// a copy. The last holder of the picture gives the buffer back, from
// whatever thread that is, without the loop's lock: the buffer goes back
// to the stream on the PipeWire thread (an invocation). PipeWire frees a
// stream's buffers when it renegotiates; one that is lent is waited for
// first (an encode, a few milliseconds), so a picture never outlives its
// memory.
struct BufferLender {
  std::mutex mutex;
  std::condition_variable returned;
  pw_loop* loop = nullptr;      // guarded by mutex; null once the stream is gone
  pw_stream* stream = nullptr;  // PipeWire thread
  std::set<pw_buffer*> lent;    // guarded by mutex
  std::set<pw_buffer*> live;    // PipeWire thread: the stream's buffers

  void lend(pw_buffer* buffer);
  // Any thread.
  void giveBack(pw_buffer* buffer);
  // PipeWire thread: the invocation giveBack makes.
  static int requeue(spa_loop* loop, bool async, uint32_t seq, const void* data, size_t size,
                     void* self);
  // PipeWire thread, before the buffer's memory goes away.
  void removing(pw_buffer* buffer);
  bool anyLent();
};

}  // namespace orvex::pipewire
