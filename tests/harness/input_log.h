#pragma once

// Reading the fixture windows' logs of the input they received (one JSON
// object a line), and waiting for what a test expects to arrive there.

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace orvex::test {

// How long input may take to reach a fixture on a busy machine.
inline constexpr auto kInputArrivalLimit = std::chrono::seconds(20);

// Polls the condition every 20 ms until it holds or the limit passes; its
// last answer.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::steady_clock::duration limit = kInputArrivalLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// Every JSON line of the log at path; none when there is no file yet.
inline std::vector<nlohmann::json> readLog(const std::string& path) {
  std::vector<nlohmann::json> events;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) events.push_back(nlohmann::json::parse(line));
  }
  return events;
}

// The events whose "type" is type, in order.
inline std::vector<nlohmann::json> ofType(const std::vector<nlohmann::json>& events,
                                          const std::string& type) {
  std::vector<nlohmann::json> out;
  for (const nlohmann::json& e : events) {
    if (e.at("type") == type) out.push_back(e);
  }
  return out;
}

// Waits until the log at path holds count events of the type (at most
// kInputArrivalLimit); the whole log then.
inline std::vector<nlohmann::json> waitForEvents(const std::string& path, const std::string& type,
                                                 size_t count) {
  std::vector<nlohmann::json> events;
  eventually([&] {
    events = readLog(path);
    return ofType(events, type).size() >= count;
  });
  return events;
}

// The button presses and releases, in order.
inline std::vector<nlohmann::json> buttonEvents(const std::vector<nlohmann::json>& events) {
  std::vector<nlohmann::json> out;
  for (const nlohmann::json& e : events) {
    if (e.at("type") == "buttonPress" || e.at("type") == "buttonRelease") out.push_back(e);
  }
  return out;
}

inline bool isModifierKey(const nlohmann::json& e) {
  const std::string name = e.at("name");
  return name == "Shift_L" || name == "Control_L" || name == "Alt_L" || name == "ISO_Level3_Shift";
}

// The text the key presses produced, modifier keys left out, Return as a
// line feed.
inline std::string typedText(const std::vector<nlohmann::json>& events) {
  std::string text;
  for (const nlohmann::json& e : ofType(events, "keyPress")) {
    if (isModifierKey(e)) continue;
    text += e.at("name") == "Return" ? std::string("\n") : e.at("text").get<std::string>();
  }
  return text;
}

}  // namespace orvex::test
