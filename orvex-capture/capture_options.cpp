#include "orvex-capture/capture_options.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/numbers.h"
#include "common/unicode_text.h"
#include "orvex-capture/capture_option_table.h"
#include "orvex-capture/status_lines.h"

namespace orvex::capture {

std::optional<std::string> argValue(const CommandLine& line, const OptionSpec& option) {
  for (size_t i = 0; i < line.args.size(); ++i) {
    if (line.args[i] == option.name) {
      if (i + 1 >= line.args.size()) return std::nullopt;
      return line.args[i + 1];
    }
  }
  return std::nullopt;
}

bool hasArg(const CommandLine& line, const OptionSpec& option) {
  return std::find(line.args.begin(), line.args.end(), option.name) != line.args.end();
}

std::optional<int32_t> parseInt32(std::string_view text) {
  std::optional<int64_t> value = parseDecimalInteger(text);
  if (!value || *value < std::numeric_limits<int32_t>::min() ||
      *value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(*value);
}

std::optional<double> parseDecimal(std::string_view text) {
  // parseReal already refuses empty text and leading or trailing white space.
  return parseReal(text);
}

namespace {

// Tab and the Unicode space separators (general category Zs), in UTF-8.
constexpr std::array<std::string_view, 18> kSpaces = {"\t",           " ",
                                                      "\xC2\xA0",     "\xE1\x9A\x80",
                                                      "\xE2\x80\x80", "\xE2\x80\x81",
                                                      "\xE2\x80\x82", "\xE2\x80\x83",
                                                      "\xE2\x80\x84", "\xE2\x80\x85",
                                                      "\xE2\x80\x86", "\xE2\x80\x87",
                                                      "\xE2\x80\x88", "\xE2\x80\x89",
                                                      "\xE2\x80\x8A", "\xE2\x80\xAF",
                                                      "\xE2\x81\x9F", "\xE3\x80\x80"};

size_t leadingSpace(std::string_view text) {
  for (std::string_view s : kSpaces) {
    if (text.starts_with(s)) return s.size();
  }
  return 0;
}

size_t trailingSpace(std::string_view text) {
  for (std::string_view s : kSpaces) {
    if (text.ends_with(s)) return s.size();
  }
  return 0;
}

std::vector<std::string_view> nonEmptyPieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    if (comma > start) pieces.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return pieces;
}

}  // namespace

std::string trimSpacesAndTabs(std::string_view utf8) {
  while (size_t n = leadingSpace(utf8)) utf8.remove_prefix(n);
  while (size_t n = trailingSpace(utf8)) utf8.remove_suffix(n);
  return std::string(utf8);
}

std::vector<double> parseDecimalList(std::string_view text) {
  std::vector<double> values;
  for (std::string_view piece : nonEmptyPieces(text)) {
    if (std::optional<double> v = parseDecimal(trimSpacesAndTabs(piece))) values.push_back(*v);
  }
  return values;
}

std::vector<int32_t> parseInt32List(std::string_view text) {
  std::vector<int32_t> values;
  for (std::string_view piece : nonEmptyPieces(text)) {
    if (std::optional<int32_t> v = parseInt32(piece)) values.push_back(*v);
  }
  return values;
}

int64_t fpsOption(const CommandLine& line) {
  std::optional<int64_t> fps;
  if (std::optional<std::string> text = argValue(line, opt::fps)) fps = parseDecimalInteger(*text);
  return std::clamp<int64_t>(fps.value_or(60), 1, 120);
}

VideoCodec codecOption(const CommandLine& line) {
  std::string codec = lowercased(argValue(line, opt::codec).value_or("h264"));
  return codec == "hevc" ? VideoCodec::hevc : VideoCodec::h264;
}

const char* codecName(VideoCodec codec) { return codec == VideoCodec::hevc ? "hevc" : "h264"; }

std::vector<int32_t> excludedProcessIDsOption(const CommandLine& line) {
  std::optional<std::string> text = argValue(line, opt::excludePID);
  return text ? parseInt32List(*text) : std::vector<int32_t>{};
}

std::optional<uint32_t> windowIDOption(const CommandLine& line) {
  std::optional<std::string> text = argValue(line, opt::windowID);
  return text ? parseUInt32(*text) : std::nullopt;
}

std::optional<uint32_t> displayOption(const CommandLine& line) {
  std::optional<std::string> text = argValue(line, opt::display);
  return text ? parseUInt32(*text) : std::nullopt;
}

std::optional<int32_t> pidOption(const CommandLine& line) {
  std::optional<std::string> text = argValue(line, opt::pid);
  return text ? parseInt32(*text) : std::nullopt;
}

std::string matchQueryOption(const CommandLine& line) {
  std::optional<std::string> text = argValue(line, opt::match);
  return text ? lowercased(*text) : std::string();
}

double scaleOption(const CommandLine& line, double pixelScale) {
  double scale = pixelScale;
  if (std::optional<std::string> text = argValue(line, opt::scale)) {
    scale = parseDecimal(*text).value_or(pixelScale);
  }
  // Written so that not-a-number fails the test and becomes 0.25.
  if (!(scale >= 0.25)) scale = 0.25;
  return std::min(scale, pixelScale);
}

std::optional<CropInsets> cropOption(const CommandLine& line) {
  std::optional<std::string> text = argValue(line, opt::crop);
  if (!text) return std::nullopt;
  std::vector<double> v = parseDecimalList(*text);
  bool valid = v.size() == 4 && std::all_of(v.begin(), v.end(), [](double x) { return x >= 0; });
  if (!valid) throw FatalError("--crop top,right,bottom,left in points");
  return CropInsets{v[0], v[1], v[2], v[3]};
}

Rect cropInsets(Rect rect, const std::optional<CropInsets>& insets) {
  if (!insets) return rect;
  const CropInsets& c = *insets;
  return Rect{rect.minX() + c.left, rect.minY() + c.top,
              std::max(0.0, rect.width - c.left - c.right),
              std::max(0.0, rect.height - c.top - c.bottom)};
}

int64_t even(double value) {
  int64_t rounded = roundHalfAway(value);
  if (rounded < 2) rounded = 2;
  return rounded & ~int64_t{1};
}

JsonObject rectDict(Rect rect) {
  return {{"x", rect.x}, {"y", rect.y}, {"w", rect.width}, {"h", rect.height}};
}

double hostNow(const HostClock& clock) { return clock.nowSeconds(); }

double pixelScale(DisplayServices& displays, uint32_t displayID) {
  std::optional<DisplayMode> mode = displays.currentMode(displayID);
  if (!mode || !(mode->width > 0)) return 1;
  return std::max(1.0, mode->pixelWidth / mode->width);
}

std::optional<Rect> windowBounds(WindowServer& server, uint32_t windowID) {
  std::optional<std::vector<WindowServerEntry>> list = server.onScreenWindowList();
  if (!list) return std::nullopt;
  for (const WindowServerEntry& entry : *list) {
    if (entry.number != windowID) continue;
    if (!entry.bounds) return std::nullopt;
    const WindowServerBounds& b = *entry.bounds;
    if (!b.x || !b.y || !b.width || !b.height) return std::nullopt;
    return Rect{*b.x, *b.y, *b.width, *b.height};
  }
  return std::nullopt;
}

}  // namespace orvex::capture
