#include "platform/gnome/clipboard_paste.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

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
// compositor's build) nothing comes and the wait ends after 1.5 s. A new
// owner's copies are taken once no request came for 60 ms, 200 ms for the
// last offer; the pasting application asks within 3 s of the paste key.
constexpr keys::ClipboardOffers::Timing kTiming{
    std::chrono::milliseconds(1500), std::chrono::milliseconds(1500), std::chrono::milliseconds(60),
    std::chrono::milliseconds(200), std::chrono::milliseconds(3000)};
// Reading the clipboard's current text from its owner.
constexpr auto kReadLimit = std::chrono::milliseconds(2000);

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

ClipboardPaste::ClipboardPaste(std::string sessionPath)
    : ClipboardOffers(kTiming), sessionPath_(std::move(sessionPath)) {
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
  const Transfer transfer = transferStarted();
  const int fd = isTextType(mimeType) ? callForDescriptor(sessionPath_, "SelectionWrite",
                                                          g_variant_new("(u)", serial))
                                      : -1;
  bool written = false;
  if (fd >= 0) {
    written = keys::writeText(fd, transfer.text);
    close(fd);
  }
  GVariant* reply = g_dbus_connection_call_sync(
      sessionBus(), kRemoteDesktop, sessionPath_.c_str(), kRemoteSession, "SelectionWriteDone",
      g_variant_new("(ub)", serial, written ? TRUE : FALSE), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  transferEnded(transfer, written);
}

// Mutter asks for the text itself, with a transfer per reader.
bool ClipboardPaste::announce(const std::string& /*text*/) {
  GVariant* reply = g_dbus_connection_call_sync(sessionBus(), kRemoteDesktop, sessionPath_.c_str(),
                                                kRemoteSession, "SetSelection", selectionOptions(),
                                                nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                kCallTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

std::optional<std::string> ClipboardPaste::readCurrentText() {
  for (const char* type : kTextTypes) {
    const int fd = callForDescriptor(sessionPath_, "SelectionRead", g_variant_new("(s)", type));
    if (fd < 0) continue;
    std::optional<std::string> text = keys::readText(fd, kReadLimit);
    close(fd);
    if (text) return text;
  }
  return std::nullopt;
}

}  // namespace orvex::gnome
