#include "platform/gnome/clipboard_paste.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/gnome/session_bus.h"
#include "platform/platform_error.h"

namespace orvex::gnome {

namespace {

constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr int kCallTimeoutMs = 5000;
// The text types offered, and read back in this order of preference.
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"};
// Mutter's clipboard manager asks at once; without one (another
// compositor's build) nothing comes and the wait ends here.
constexpr auto kManagerCopyLimit = std::chrono::milliseconds(1500);
// The pasting application asks once it handles the paste key.
constexpr auto kPasteLimit = std::chrono::milliseconds(3000);
// A new owner's copies are taken once no request came for this long.
constexpr auto kSettleTime = std::chrono::milliseconds(60);
// The last offer settles longer: a copy the manager has not finished when
// the session ends is lost, and an application may still be asking for an
// interrupted paste.
constexpr auto kFinalSettleTime = std::chrono::milliseconds(200);
// Reading the clipboard's current text from its owner.
constexpr int kReadLimitMs = 2000;

bool isTextType(const std::string& mimeType) {
  for (const char* type : kTextTypes) {
    if (mimeType == type) return true;
  }
  return false;
}

void onTransfer(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
                const gchar* /*interface*/, const gchar* /*signal*/, GVariant* parameters,
                gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(su)"))) return;
  const gchar* mimeType = nullptr;
  guint32 serial = 0;
  g_variant_get(parameters, "(&su)", &mimeType, &serial);
  static_cast<ClipboardPaste*>(data)->transferRequested(mimeType, serial);
}

// A method of the session that answers with one file descriptor; -1 when
// it failed.
int callForDescriptor(const std::string& sessionPath, const char* method, GVariant* parameters) {
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      sessionBus(), kRemoteDesktop, sessionPath.c_str(), kRemoteSession, method, parameters,
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &fds,
      nullptr, nullptr);
  if (reply == nullptr) return -1;
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  int fd = -1;
  if (fds != nullptr) {
    fd = g_unix_fd_list_get(fds, index, nullptr);
    g_object_unref(fds);
  }
  return fd;
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Everything the descriptor gives until its end, or nothing when it does
// not end in time.
std::optional<std::string> readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, kReadLimitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

GVariant* selectionOptions() {
  GVariantBuilder types;
  g_variant_builder_init(&types, G_VARIANT_TYPE("as"));
  for (const char* type : kTextTypes) g_variant_builder_add(&types, "s", type);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_builder_end(&types));
  return g_variant_new("(a{sv})", &options);
}

}  // namespace

ClipboardPaste::ClipboardPaste(std::string sessionPath) : sessionPath_(std::move(sessionPath)) {
  thread_.subscribe(kRemoteDesktop, kRemoteSession, "SelectionTransfer", sessionPath_.c_str(),
                    nullptr, onTransfer, this);
  thread_.start();
  GVariantBuilder empty;
  g_variant_builder_init(&empty, G_VARIANT_TYPE("a{sv}"));
  callMethod(kRemoteDesktop, sessionPath_, kRemoteSession, "EnableClipboard",
             g_variant_new("(a{sv})", &empty), "()", kCallTimeoutMs,
             "GNOME Shell's remote-desktop session offers no clipboard");
}

ClipboardPaste::~ClipboardPaste() { thread_.stop(); }

void ClipboardPaste::transferRequested(const std::string& mimeType, uint32_t serial) {
  std::string text;
  uint64_t generation = 0;
  uint64_t index = 0;
  {
    std::lock_guard lock(mutex_);
    text = offered_;
    generation = generation_;
    index = ++requested_;
    ++inFlight_;
    transferred_.notify_all();
  }
  const int fd = isTextType(mimeType) ? callForDescriptor(sessionPath_, "SelectionWrite",
                                                          g_variant_new("(u)", serial))
                                      : -1;
  bool written = false;
  if (fd >= 0) {
    written = writeAll(fd, text);
    close(fd);
  }
  GVariant* reply = g_dbus_connection_call_sync(
      sessionBus(), kRemoteDesktop, sessionPath_.c_str(), kRemoteSession, "SelectionWriteDone",
      g_variant_new("(ub)", serial, written ? TRUE : FALSE), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  std::lock_guard lock(mutex_);
  --inFlight_;
  transferred_.notify_all();
  if (written && generation == generation_) {
    ++transfers_;
    if (index > pasteMark_) pasteDone_ = true;
    transferred_.notify_all();
  }
}

bool ClipboardPaste::waitForTransfers(std::unique_lock<std::mutex>& lock, uint64_t count,
                                      std::chrono::milliseconds limit, bool interruptible) {
  return transferred_.wait_for(lock, limit, [&] {
    return transfers_ >= count || (interruptible && interrupted_);
  }) && transfers_ >= count;
}

bool ClipboardPaste::offerLocked(const std::string& text, std::unique_lock<std::mutex>& lock,
                                 bool interruptible) {
  // A copy still being taken of the earlier offer could end after the new
  // one's and win in the reader (Mutter's clipboard manager keeps the copy
  // that completed last).
  transferred_.wait_for(lock, kManagerCopyLimit, [this] { return inFlight_ == 0; });
  offered_ = text;
  ++generation_;
  transfers_ = 0;
  requested_ = 0;
  lock.unlock();
  GVariant* reply = g_dbus_connection_call_sync(sessionBus(), kRemoteDesktop, sessionPath_.c_str(),
                                                kRemoteSession, "SetSelection", selectionOptions(),
                                                nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                kCallTimeoutMs, nullptr, nullptr);
  lock.lock();
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  waitForTransfers(lock, 1, kManagerCopyLimit, interruptible);
  // Others may take a copy of a new owner too: the requests must have
  // settled before the paste, whose request is the next one.
  for (;;) {
    const uint64_t seen = requested_;
    const bool more = transferred_.wait_for(
        lock, interruptible ? kSettleTime : kFinalSettleTime,
        [&] { return requested_ != seen || (interruptible && interrupted_); });
    if (!more || (interruptible && interrupted_)) break;
  }
  pasteMark_ = requested_;
  pasteDone_ = false;
  return true;
}

bool ClipboardPaste::offer(const std::string& text) {
  std::unique_lock lock(mutex_);
  if (interrupted_) return false;
  if (!offeredOnce_) {
    offeredOnce_ = true;
    lock.unlock();
    std::optional<std::string> previous;
    for (const char* type : kTextTypes) {
      const int fd = callForDescriptor(sessionPath_, "SelectionRead", g_variant_new("(s)", type));
      if (fd < 0) continue;
      previous = readAll(fd);
      close(fd);
      if (previous) break;
    }
    lock.lock();
    if (previous && !previous->empty()) previous_ = previous;
  }
  // Interrupted: no paste key may follow.
  return offerLocked(text, lock, true) && !interrupted_;
}

bool ClipboardPaste::waitForPaste() {
  std::unique_lock lock(mutex_);
  // The manager's copy (when it came in time) and the paste's.
  transferred_.wait_for(lock, kPasteLimit, [this] { return pasteDone_ || interrupted_; });
  return pasteDone_;
}

void ClipboardPaste::restore() {
  std::unique_lock lock(mutex_);
  if (!offeredOnce_ || !previous_) return;
  const std::string previous = *previous_;
  previous_.reset();
  offerLocked(previous, lock, false);
  transferred_.wait_for(lock, kManagerCopyLimit, [this] { return inFlight_ == 0; });
}

void ClipboardPaste::interrupt() {
  std::lock_guard lock(mutex_);
  interrupted_ = true;
  transferred_.notify_all();
}

}  // namespace orvex::gnome
