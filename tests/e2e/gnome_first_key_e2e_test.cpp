// orvex-sck-mjpeg types into a fresh window of a fresh headless GNOME Shell
// whose seat has no keyboard or pointer of its own (the harness keeps none,
// as on an automation host): the program's remote-desktop session brings
// the seat's first devices, and a window binds new devices only after the
// shell announces them. Not one character may be lost; the loss came in
// about one run of three, so five fresh seats.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tests/harness/child_process.h"
#include "tests/harness/environment.h"
#include "tests/harness/gnome_session.h"
#include "tests/harness/input_log.h"
#include "tests/harness/programs.h"

namespace orvex::test {
namespace {

using nlohmann::json;

constexpr int kSeats = 5;

// The text field's content as the fixture reports it.
json fieldText(GtkFixture& field) {
  field.command("text");
  const std::optional<std::string> line = field.waitForLine("text ", Millis(10000));
  return line ? json::parse(line->substr(5)) : json("no answer");
}

TEST(GnomeFirstKey, EveryCharacterArrivesOnFreshSeatsWithoutDevices) {
  const std::string text =
      "Gr\xc3\xbc\xc3\x9f"
      "e \xe2\x9c\x93";  // Grüße ✓
  for (int seat = 1; seat <= kSeats; ++seat) {
    SCOPED_TRACE("seat " + std::to_string(seat));
    GnomeSessionOptions options;
    options.keepDevices = false;
    GnomeSession session(options);
    GtkFixture field(session, {"--title", "first key", "--text"});
    const std::optional<GnomeSession::SeatDevices> devices = session.seatDevices();
    ASSERT_TRUE(devices.has_value()) << session.log();
    ASSERT_FALSE(devices->keyboard || devices->pointer) << "the seat has devices before the run";

    const CommandResult result =
        runCommand({kSckMjpegProgram, "--control", "--match", "first key", "--action", "type"},
                   session.environment(), text, Millis(60000));
    ASSERT_TRUE(result.status.success()) << result.status.describe() << ": " << result.err;
    EXPECT_TRUE(eventually([&] { return fieldText(field) == text; })) << fieldText(field).dump();
  }
}

}  // namespace
}  // namespace orvex::test
