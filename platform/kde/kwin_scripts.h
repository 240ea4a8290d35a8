#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orvex::gnome {
class BusThread;
}

namespace orvex::kde {

// One KWin script of ours, loaded into KWin over the session bus
// (org.kde.kwin.Scripting) and run there, calling our object back with
// reports. Only calls from the connection that owned KWin's bus name when
// the script was loaded are taken; any other caller gets an error.
//
// The script's file lives in the user's runtime directory
// ("orvex-kwin-scripts/<plugin name>.js") for as long as KWin holds the
// script: a run killed before it could unload leaves the file, and
// clearLeftoverKWinScripts() in a later run unloads what it names.
//
// Threads: reports run on a bus thread of the script's own; unload() from
// any thread.
class KWinScript {
 public:
  using SourceMaker = std::function<std::string(std::string_view busName)>;
  using ReportCallback = std::function<void(const std::string& report)>;

  // Loads and runs the script that source gives for our unique bus name,
  // known to KWin as scriptPluginName(purpose, our pid). Throws
  // PlatformError (domain "KDE") when KWin or its scripting cannot be
  // reached, or KWin does not take the script: then nothing stays loaded.
  KWinScript(std::string_view purpose, const SourceMaker& source, ReportCallback onReport);
  // Unloads.
  ~KWinScript();
  KWinScript(const KWinScript&) = delete;
  KWinScript& operator=(const KWinScript&) = delete;

  // Unloads the script from KWin, ends the reports and removes the file
  // (kept when KWin did not answer, for a later run to clear). Idempotent.
  void unload();

  const std::string& pluginName() const { return plugin_; }

  // Each call to our object, on the bus thread: the report goes to the
  // callback when KWin sent it; false (refused) for any other sender.
  bool takeCall(std::string_view sender, const std::string& report);

 private:
  std::string plugin_;
  std::string file_;
  std::string kwinOwner_;  // set before the bus thread starts, then read only
  ReportCallback onReport_;
  std::unique_ptr<gnome::BusThread> bus_;
  std::mutex lock_;      // guards loaded_ and serialises unload()
  bool loaded_ = false;  // lock_
};

// Unloads every script of ours whose process is gone (killed before it
// could unload it) and removes its file. Scripts of running recorders stay.
// Before this process loads scripts of its own.
void clearLeftoverKWinScripts();

}  // namespace orvex::kde
