#pragma once

#include <thread>
#include <vector>

// GLib types stay out of the programs' headers.
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;
typedef struct _GDBusInterfaceInfo GDBusInterfaceInfo;
typedef struct _GDBusInterfaceVTable GDBusInterfaceVTable;

namespace orvex::gnome {

// A thread of its own running a GLib main context, for the session bus's
// signals, method calls to our objects and timers of one component: GDBus hands a signal to the
// context that was the subscriber's default when it subscribed, and the programs run no loop of
// GLib's default context.
class BusThread {
 public:
  // GDBus's signal callback.
  using SignalCallback = void (*)(GDBusConnection* connection, const char* sender, const char* path,
                                  const char* interface, const char* signal, GVariant* parameters,
                                  void* data);

  BusThread();
  // Stops.
  ~BusThread();
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;

  // A subscription to signals on the session bus (null matches any), its
  // callbacks run on this thread; ended by stop(). Before start().
  void subscribe(const char* sender, const char* interface, const char* member, const char* path,
                 const char* arg0, SignalCallback callback, void* data);
  // An object of ours on the session bus at path, its method calls run on
  // this thread; removed by stop(). False when the path is taken. Before
  // start().
  bool exportObject(const char* path, GDBusInterfaceInfo* interface,
                    const GDBusInterfaceVTable* vtable, void* data);
  // Calls callback on this thread every intervalMs until stop(). Before start().
  void every(unsigned intervalMs, int (*callback)(void* data), void* data);
  void start();
  // Ends the subscriptions and the thread; waits for it unless called from
  // it. Idempotent.
  void stop();

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::vector<unsigned> subscriptions_;
  std::vector<unsigned> objects_;
  bool stopped_ = false;
};

}  // namespace orvex::gnome
