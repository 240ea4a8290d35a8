#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/harness/child_process.h"

typedef struct _GVariant GVariant;

namespace orvex::test {

// What the desktop sessions of the harness (GNOME's, KDE's) share: the
// session bus their script starts and names in a file, a GDBus connection
// of the harness's own to it, and waiting for a process killed on purpose.

// A file's whole text; empty when it cannot be read.
std::string readTextFile(const std::string& path);

// The bus address the session's script writes into file once its bus runs,
// waited for until the deadline; empty when the script ended or the time ran
// out first.
std::string waitForBusAddress(const std::string& file, ChildProcess& script,
                              std::chrono::steady_clock::time_point deadline);

// A GDBusConnection* (as void*, so that users need no GLib header) to that
// bus, registered on it, not ending the process when the bus closes. Throws
// std::runtime_error naming the session ("the KDE session").
void* connectToBus(const std::string& address, const std::string& session);

// Closes that connection and drops it; nothing when bus is null. Null
// afterwards.
void closeBus(void*& bus);

// Closes the bus connection (closeBus), then ends the session's script and
// its process group.
void stopSession(void*& bus, ChildProcess& script);

// Runs the session's script (bash -c script) under dbus-run-session, which
// gives it a private session bus, with env as its whole environment and its
// output in sessionLog.
std::unique_ptr<ChildProcess> startSessionScript(const char* script,
                                                 const std::vector<std::string>& env,
                                                 const std::string& sessionLog);

// A method call on that connection (5 s at most): the reply, or null with
// the reason in *why when asked for. parameters is consumed when floating.
GVariant* busCall(void* bus, const char* destination, const char* path, const char* interface,
                  const char* method, GVariant* parameters, const char* replyType,
                  std::string* why = nullptr);

// Whether the name has an owner on the bus; false when the bus does not
// answer.
bool busNameHasOwner(void* bus, const char* name);

// Returns once the process is gone or a zombie (its sockets closed, its bus
// names free). Throws std::runtime_error after 10 s.
void waitUntilDead(pid_t pid);

}  // namespace orvex::test
