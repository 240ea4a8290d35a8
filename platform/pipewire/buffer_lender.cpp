#include "platform/pipewire/buffer_lender.h"

#include <pipewire/pipewire.h>

#include <cstdint>

namespace orvex::pipewire {

void BufferLender::lend(pw_buffer* buffer) {
  std::lock_guard lock(mutex);
  lent.insert(buffer);
}

void BufferLender::giveBack(pw_buffer* buffer) {
  std::lock_guard lock(mutex);
  lent.erase(buffer);
  returned.notify_all();
  if (loop != nullptr) {
    pw_loop_invoke(loop, &requeue, 0, &buffer, sizeof buffer, false, this);
  }
}

int BufferLender::requeue(spa_loop* /*loop*/, bool /*async*/, uint32_t /*seq*/, const void* data,
                          size_t /*size*/, void* self) {
  auto* lender = static_cast<BufferLender*>(self);
  pw_buffer* buffer = *static_cast<pw_buffer* const*>(data);
  if (lender->stream != nullptr && lender->live.count(buffer) != 0) {
    pw_stream_queue_buffer(lender->stream, buffer);
  }
  return 0;
}

void BufferLender::removing(pw_buffer* buffer) {
  live.erase(buffer);
  std::unique_lock lock(mutex);
  returned.wait(lock, [&] { return lent.count(buffer) == 0; });
}

bool BufferLender::anyLent() {
  std::lock_guard lock(mutex);
  return !lent.empty();
}

}  // namespace orvex::pipewire
