#include "platform/gnome/bus_thread.h"

#include <gio/gio.h>

#include "platform/gnome/session_bus.h"

namespace orvex::gnome {

BusThread::BusThread() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
}

BusThread::~BusThread() {
  stop();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void BusThread::subscribe(const char* sender, const char* interface, const char* member,
                          const char* path, const char* arg0, SignalCallback callback, void* data) {
  g_main_context_push_thread_default(context_);
  subscriptions_.push_back(
      g_dbus_connection_signal_subscribe(sessionBus(), sender, interface, member, path, arg0,
                                         G_DBUS_SIGNAL_FLAGS_NONE, callback, data, nullptr));
  g_main_context_pop_thread_default(context_);
}

bool BusThread::exportObject(const char* path, GDBusInterfaceInfo* interface,
                             const GDBusInterfaceVTable* vtable, void* data) {
  g_main_context_push_thread_default(context_);
  const unsigned id = g_dbus_connection_register_object(sessionBus(), path, interface, vtable, data,
                                                        nullptr, nullptr);
  g_main_context_pop_thread_default(context_);
  if (id == 0) return false;
  objects_.push_back(id);
  return true;
}

void BusThread::every(unsigned intervalMs, int (*callback)(void* data), void* data) {
  GSource* source = g_timeout_source_new(intervalMs);
  g_source_set_callback(source, callback, data, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
}

void BusThread::start() {
  thread_ = std::thread([loop = loop_] { g_main_loop_run(loop); });
}

void BusThread::stop() {
  if (stopped_) return;
  stopped_ = true;
  for (unsigned id : subscriptions_) {
    if (id != 0) g_dbus_connection_signal_unsubscribe(sessionBus(), id);
  }
  subscriptions_.clear();
  for (unsigned id : objects_) g_dbus_connection_unregister_object(sessionBus(), id);
  objects_.clear();
  g_main_loop_quit(loop_);
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace orvex::gnome
