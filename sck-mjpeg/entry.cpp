#include "sck-mjpeg/entry.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "common/json_writer.h"
#include "common/numbers.h"
#include "platform/platform_error.h"
#include "sck-mjpeg/option_table.h"
#include "sck-mjpeg/tool_error.h"
#include "sck-mjpeg/window_rows.h"

namespace orvex::sck {

namespace {

constexpr const char* kDefaultQuery = "iPhone";

int run(const CommandLine& line, const ToolServices& services) {
  const std::string query = argValue(line, opt::match).value_or(kDefaultQuery);
  std::optional<uint32_t> windowID;
  if (const auto text = argValue(line, opt::windowID)) windowID = parseUInt32(*text);

  // Control works from the window-server list alone: no snapshot is taken.
  if (hasArg(line, opt::control)) {
    runControlMode(line, services, query, windowID);
    return 0;
  }

  if (services.content == nullptr) {
    throw PlatformError("ScreenCapture", 0, "Screen capture is not available");
  }
  const ShareableContent content =
      services.content->shareableContent(/*excludingDesktopWindows=*/false,
                                         /*onScreenWindowsOnly=*/true);

  if (hasArg(line, opt::list)) {
    JsonArray rows;
    for (const WindowRow& row : visibleRows(content)) rows.push_back(toJson(row));
    jsonPrint(rows);
    return 0;
  }

  runStreamingMode(line, services, content, windowID, query);
}

}  // namespace

int runEntry(const CommandLine& line, const ToolServices& services) {
  // Alone they answer; anywhere else they are ignored like any other
  // argument (so "--match --help" still queries for "--help").
  if (const auto text = helpOrVersion(line.args, helpText(), versionText())) {
    writeStdout(*text);
    return 0;
  }
  // Every failure ends up here, printed once, as its own description.
  try {
    return run(line, services);
  } catch (const ToolError& error) {
    writeStderr(error.what());
  } catch (const PlatformError& error) {
    writeStderr(error.description());
  } catch (const JsonEncodingError& error) {
    writeStderr(error.what());
  } catch (const std::exception& error) {
    // Anything else (out of memory, a library failure) still ends as a
    // readable line and status 1, never as an abort.
    writeStderr(error.what());
  }
  return 1;
}

}  // namespace orvex::sck
