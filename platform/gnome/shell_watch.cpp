#include "platform/gnome/shell_watch.h"

#include <gio/gio.h>

#include "platform/gnome/session_bus.h"

namespace orvex::gnome {

namespace {

// A closed connection says nothing by itself to a program that runs no
// GLib main loop of the default context: it is looked at this often.
constexpr guint kBusCheckMs = 100;

void onNameOwnerChanged(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                        const gchar* /*path*/, const gchar* /*interface*/, const gchar* /*signal*/,
                        GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const gchar* name = nullptr;
  const gchar* oldOwner = nullptr;
  const gchar* newOwner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
  static_cast<ShellWatch*>(data)->ownerChanged(oldOwner, newOwner);
}

gboolean onBusCheck(gpointer data) {
  static_cast<ShellWatch*>(data)->checkBus();
  return G_SOURCE_CONTINUE;
}

}  // namespace

ShellWatch::ShellWatch(std::string name, GoneHandler onGone)
    : name_(std::move(name)), onGone_(std::move(onGone)) {
  sessionBus();  // throws when the bus cannot be reached
  thread_.subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                    "/org/freedesktop/DBus", name_.c_str(), onNameOwnerChanged, this);
  // Asked after subscribing, so that no change falls in between.
  owner_ = sessionBusNameOwner(name_).value_or("");
  thread_.every(kBusCheckMs, onBusCheck, this);
  thread_.start();
}

ShellWatch::~ShellWatch() { thread_.stop(); }

std::optional<std::string> ShellWatch::goneCause() const {
  std::lock_guard lock(mutex_);
  return cause_;
}

std::optional<std::string> ShellWatch::waitForCause(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [this] { return cause_.has_value(); });
  return cause_;
}

void ShellWatch::ownerChanged(const std::string& oldOwner, const std::string& newOwner) {
  if (oldOwner == owner_ && newOwner != owner_) gone(kShellWentAway);
}

void ShellWatch::checkBus() {
  if (g_dbus_connection_is_closed(sessionBus())) {
    gone(kSessionBusWentAway);
  } else if (owner_.empty()) {
    gone(kShellWentAway);  // no shell when the watch began
  }
}

void ShellWatch::gone(const std::string& cause) {
  {
    std::lock_guard lock(mutex_);
    const bool bus = cause == kSessionBusWentAway;
    if (busGone_ || (cause_ && !bus)) return;
    busGone_ = bus;
    cause_ = cause;
  }
  changed_.notify_all();
  if (onGone_) onGone_(cause);
}

}  // namespace orvex::gnome
