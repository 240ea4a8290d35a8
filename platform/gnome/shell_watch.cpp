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
  GDBusConnection* bus = sessionBus();
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // Signals are dispatched in the context that is the thread's default at
  // subscription: ours, run by our thread.
  g_main_context_push_thread_default(context_);
  subscription_ = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", name_.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, onNameOwnerChanged, this,
      nullptr);
  g_main_context_pop_thread_default(context_);
  // Asked after subscribing, so that no change falls in between.
  owner_ = sessionBusNameOwner(name_).value_or("");
  GSource* check = g_timeout_source_new(kBusCheckMs);
  g_source_set_callback(check, onBusCheck, this, nullptr);
  g_source_attach(check, context_);
  g_source_unref(check);
  thread_ = std::thread([loop = loop_] { g_main_loop_run(loop); });
}

ShellWatch::~ShellWatch() {
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(sessionBus(), subscription_);
  g_main_loop_quit(loop_);
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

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
