#pragma once

#include <memory>
#include <optional>
#include <string>

// GLib types stay out of the programs' headers.
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;
typedef struct _GError GError;

namespace orvex::gnome {

inline constexpr const char* kDomain = "GNOME";
// Codes of the PlatformErrors the GNOME backends raise.
inline constexpr int kNoSessionBus = 1;
inline constexpr int kNameMissing = 2;  // the called service has no owner on the bus
inline constexpr int kCallFailed = 3;
inline constexpr int kStreamFailed = 4;
inline constexpr int kWindowGone = 5;
inline constexpr int kUnsupported = 6;
inline constexpr int kDesktopGone = 7;  // the shell, PipeWire or the session bus went away

struct VariantDeleter {
  void operator()(GVariant* v) const;
};
using VariantRef = std::unique_ptr<GVariant, VariantDeleter>;

// The session bus connection every GNOME service of a process shares.
// Opened on first use and kept for the life of the process; GDBus runs
// its own worker thread, so call this only once SIGINT and SIGTERM are
// blocked where the program wants them taken. Throws PlatformError (domain
// "GNOME") when the session bus cannot be reached.
GDBusConnection* sessionBus();

// Whether a name has an owner on the session bus; false when the bus
// cannot be reached.
bool sessionBusHasName(const std::string& name);

// The unique connection name owning a name on the session bus; absent when
// it has no owner or the bus cannot be reached.
std::optional<std::string> sessionBusNameOwner(const std::string& name);

// A method call on the session bus, waiting at most timeoutMs. Throws
// PlatformError with the bus's own description, prefixed by what.
VariantRef callMethod(const std::string& destination, const std::string& path,
                      const std::string& interface, const std::string& method, GVariant* parameters,
                      const std::string& replyType, int timeoutMs, const std::string& what);

// The text of a GError (D-Bus error names stripped), and frees it.
std::string takeErrorText(GError* error);

// Whether the error of a failed call said the name has no owner.
bool isNameMissingError(const std::string& dbusErrorName);

}  // namespace orvex::gnome
