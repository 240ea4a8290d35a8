#include "platform/kde/data_control_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/kde/kwin_connection.h"
#include "platform/kde/protocols/wlr-data-control-unstable-v1-client-protocol.h"
#include "platform/platform_error.h"

extern char** environ;

namespace orvex::kde {

namespace {

// The text types offered, and read back in this order of preference.
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING",
                                      "TEXT", "STRING"};
// KWin has no clipboard manager of its own: nobody copies a new owner at
// once. A Plasma session's clipboard applet does, later: 60 ms without a
// request settle an offer, 200 ms the last one; the pasting application
// asks within 3 s of the paste key.
constexpr keys::ClipboardOffers::Timing kTiming{
    std::chrono::milliseconds(0), std::chrono::milliseconds(1500), std::chrono::milliseconds(60),
    std::chrono::milliseconds(200), std::chrono::milliseconds(3000)};
constexpr auto kReadLimit = std::chrono::milliseconds(2000);
constexpr auto kKeeperReadyLimit = std::chrono::milliseconds(3000);
constexpr int kErrorCode = 4;

bool isTextType(const char* mimeType) {
  return std::any_of(std::begin(kTextTypes), std::end(kTextTypes),
                     [mimeType](const char* type) { return std::strcmp(type, mimeType) == 0; });
}

// KWin 6.7 offers the clipboard-control protocol only under the name it was
// standardised with, ext_data_control_manager_v1: the same requests and
// events, in the same order, with the same arguments (names are never on
// the wire for them). So it is bound under that name at its version 1 and
// spoken through the same client code.
const wl_interface& extDataControlManager() {
  static const wl_interface interface = [] {
    wl_interface copy = zwlr_data_control_manager_v1_interface;
    copy.name = "ext_data_control_manager_v1";
    copy.version = 1;
    return copy;
  }();
  return interface;
}

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
  auto* found = static_cast<std::pair<wl_seat*, zwlr_data_control_manager_v1*>*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && found->first == nullptr) {
    found->first = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 &&
             found->second == nullptr) {
    found->second = static_cast<zwlr_data_control_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_data_control_manager_v1_interface, std::min(version, 2u)));
  } else if (std::strcmp(interface, extDataControlManager().name) == 0 &&
             found->second == nullptr) {
    found->second = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &extDataControlManager(), 1));
  }
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}

void onOfferType(void* data, zwlr_data_control_offer_v1* offer, const char* mimeType) {
  static_cast<DataControlClipboard*>(data)->offerType(offer, mimeType);
}
const zwlr_data_control_offer_v1_listener kOfferListener = {onOfferType};

void onDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  static_cast<DataControlClipboard*>(data)->offerAnnounced(offer);
}
void onSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  static_cast<DataControlClipboard*>(data)->selectionChanged(offer);
}
void onFinished(void* data, zwlr_data_control_device_v1*) {
  static_cast<DataControlClipboard*>(data)->deviceFinished();
}
void onPrimarySelection(void* data, zwlr_data_control_device_v1*,
                        zwlr_data_control_offer_v1* offer) {
  static_cast<DataControlClipboard*>(data)->otherSelection(offer);
}
const zwlr_data_control_device_v1_listener kDeviceListener = {onDataOffer, onSelection, onFinished,
                                                              onPrimarySelection};

void onSend(void* data, zwlr_data_control_source_v1* source, const char* mimeType, int32_t fd) {
  static_cast<DataControlClipboard*>(data)->sendRequested(source, mimeType, fd);
}
void onCancelled(void* data, zwlr_data_control_source_v1* source) {
  static_cast<DataControlClipboard*>(data)->sourceCancelled(source);
}
const zwlr_data_control_source_v1_listener kSourceListener = {onSend, onCancelled};

}  // namespace

DataControlClipboard::DataControlClipboard(const std::string& displayName, std::string keeperPath)
    : ClipboardOffers(kTiming), keeperPath_(std::move(keeperPath)) {
  display_ = wl_display_connect(displayName.c_str());
  if (display_ == nullptr) {
    throw PlatformError(kDomain, kErrorCode,
                        "cannot connect to KWin's Wayland display " + displayName);
  }
  std::pair<wl_seat*, zwlr_data_control_manager_v1*> found{nullptr, nullptr};
  registry_ = wl_display_get_registry(display_);
  static const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};
  wl_registry_add_listener(registry_, &registryListener, &found);
  wl_display_roundtrip(display_);
  seat_ = found.first;
  manager_ = found.second;
  if (manager_ == nullptr || seat_ == nullptr) {
    if (seat_ != nullptr) wl_seat_destroy(seat_);
    if (manager_ != nullptr) zwlr_data_control_manager_v1_destroy(manager_);
    wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
    throw PlatformError(kDomain, kErrorCode,
                        "KWin offers no clipboard control (zwlr_data_control_manager_v1 or "
                        "ext_data_control_manager_v1)");
  }
  device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
  zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
  // The current selection arrives now, before any reader needs it.
  wl_display_roundtrip(display_);
  syncQueue_ = wl_display_create_queue(display_);
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] {
    dispatchLoop();
    std::lock_guard lock(mutex_);
    threadEnded_ = true;
    changed_.notify_all();
  });
}

DataControlClipboard::~DataControlClipboard() {
  const uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof one) < 0) {
    // The thread also ends when the display fails; nothing else to do.
  }
  if (thread_.joinable()) thread_.join();
  close(wakeFd_);
  for (auto& [offer, types] : offers_) zwlr_data_control_offer_v1_destroy(offer);
  for (zwlr_data_control_source_v1* old : oldSources_) zwlr_data_control_source_v1_destroy(old);
  if (source_ != nullptr) zwlr_data_control_source_v1_destroy(source_);
  zwlr_data_control_device_v1_destroy(device_);
  zwlr_data_control_manager_v1_destroy(manager_);
  wl_seat_destroy(seat_);
  wl_registry_destroy(registry_);
  wl_event_queue_destroy(syncQueue_);
  wl_display_flush(display_);
  wl_display_disconnect(display_);
}

// Serves the requests as they come. A reader that closed its end early
// must not end the process: SIGPIPE stays blocked on this thread, and the
// write fails instead.
void DataControlClipboard::dispatchLoop() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  for (;;) {
    while (wl_display_prepare_read(display_) != 0) {
      if (wl_display_dispatch_pending(display_) < 0) return;
    }
    wl_display_flush(display_);
    pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = poll(fds, 2, 100);
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      if (wl_display_read_events(display_) < 0) return;
    } else {
      wl_display_cancel_read(display_);
    }
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) return;
    if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP)) != 0) return;
    if (wl_display_dispatch_pending(display_) < 0) return;
  }
}

void DataControlClipboard::offerAnnounced(zwlr_data_control_offer_v1* offer) {
  std::lock_guard lock(mutex_);
  offers_[offer];
  zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, this);
}

void DataControlClipboard::offerType(zwlr_data_control_offer_v1* offer, const char* mimeType) {
  std::lock_guard lock(mutex_);
  auto it = offers_.find(offer);
  if (it != offers_.end()) it->second.emplace_back(mimeType);
}

void DataControlClipboard::forgetOffer(zwlr_data_control_offer_v1* offer) {
  if (offer == nullptr || offers_.erase(offer) == 0) return;
  zwlr_data_control_offer_v1_destroy(offer);
}

void DataControlClipboard::selectionChanged(zwlr_data_control_offer_v1* offer) {
  std::lock_guard lock(mutex_);
  if (selection_ != offer) forgetOffer(selection_);
  selection_ = offer;
}

// The primary selection is not ours to keep.
void DataControlClipboard::otherSelection(zwlr_data_control_offer_v1* offer) {
  std::lock_guard lock(mutex_);
  if (offer != selection_) forgetOffer(offer);
}

void DataControlClipboard::deviceFinished() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

void DataControlClipboard::sendRequested(zwlr_data_control_source_v1* /*source*/,
                                         const char* mimeType, int fd) {
  const Transfer transfer = transferStarted();
  const bool written = isTextType(mimeType) && keys::writeText(fd, transfer.text);
  close(fd);
  transferEnded(transfer, written);
}

void DataControlClipboard::sourceCancelled(zwlr_data_control_source_v1* source) {
  std::lock_guard lock(mutex_);
  if (source == source_) source_ = nullptr;
  std::erase(oldSources_, source);
  zwlr_data_control_source_v1_destroy(source);
  changed_.notify_all();
}

void DataControlClipboard::waitWhileSelection() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return source_ == nullptr || finished_ || threadEnded_; });
}

std::optional<std::string> DataControlClipboard::readCurrentText() {
  int fds[2];
  {
    std::lock_guard lock(mutex_);
    if (selection_ == nullptr || finished_) return std::nullopt;
    const std::vector<std::string>& types = offers_[selection_];
    const char* chosen = nullptr;
    for (const char* type : kTextTypes) {
      if (std::find(types.begin(), types.end(), type) != types.end()) {
        chosen = type;
        break;
      }
    }
    if (chosen == nullptr || pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    zwlr_data_control_offer_v1_receive(selection_, chosen, fds[1]);
  }
  close(fds[1]);
  wl_display_flush(display_);
  std::optional<std::string> text = keys::readText(fds[0], kReadLimit);
  close(fds[0]);
  return text;
}

bool DataControlClipboard::announce(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return false;
    if (source_ != nullptr) oldSources_.push_back(source_);
    source_ = zwlr_data_control_manager_v1_create_data_source(manager_);
    zwlr_data_control_source_v1_add_listener(source_, &kSourceListener, this);
    for (const char* type : kTextTypes) zwlr_data_control_source_v1_offer(source_, type);
    zwlr_data_control_device_v1_set_selection(device_, source_);
    lastOffered_ = text;
    ++announced_;
  }
  // Once KWin has answered, the source is the selection: keys sent after
  // this, on any connection, come after it.
  return wl_display_roundtrip_queue(display_, syncQueue_) >= 0;
}

void DataControlClipboard::restore() {
  const uint64_t before = [this] {
    std::lock_guard lock(mutex_);
    return announced_;
  }();
  ClipboardOffers::restore();
  std::string given;
  {
    std::lock_guard lock(mutex_);
    if (source_ == nullptr || announced_ == before) return;
    given = lastOffered_;
  }
  if (offerWasCopied() || keeperPath_.empty()) return;
  // Nobody keeps a copy: the keeper serves the text from here on. It says
  // "ready" once its source is the selection.
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Nothing of ours stays open in it: whoever reads our standard error
  // sees its end when we end.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session: a terminal's signals to our group do not end it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  char* argv[] = {const_cast<char*>(keeperPath_.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, keeperPath_.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(in[0]);
  close(out[1]);
  if (spawned == 0) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    keys::writeText(in[1], given);
    // A keeper that died early leaves a SIGPIPE pending here: taken now.
    const timespec now{0, 0};
    while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  close(in[1]);
  if (spawned == 0) {
    // Bounded: a keeper that cannot start leaves the clipboard as KWin has
    // it; the program ends all the same.
    const std::optional<std::string> ready =
        keys::readText(out[0], std::chrono::milliseconds(kKeeperReadyLimit));
    (void)ready;
  }
  close(out[0]);
}

}  // namespace orvex::kde
