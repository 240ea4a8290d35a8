#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/keys/clipboard_offers.h"

struct wl_display;
struct wl_event_queue;
struct wl_registry;
struct wl_seat;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace orvex::kde {

// KWin's clipboard through the data-control protocol
// (zwlr_data_control_manager_v1), which KWin offers every client and which
// needs no focus: the clipboard's text is read from its owner, our text is
// offered as the selection (text/plain;charset=utf-8 first), and each
// reader's request is served as it comes.
//
// A connection of its own, dispatched by a thread of its own, so that
// requests are served while the caller waits for a paste. Offering waits
// until KWin has made our source the selection: the paste keys, sent on
// another connection, cannot overtake it.
//
// KWin keeps no copy of a selection whose owner has gone. When nobody took
// a copy of the earlier text given back (a desktop's clipboard manager
// does), restore() hands it to the clipboard keeper, a small process that
// serves it until another owner replaces it.
class DataControlClipboard final : public keys::ClipboardOffers {
 public:
  // Connects to the display and binds the protocol. Throws PlatformError
  // (domain "KDE") when it cannot. keeperPath: the keeper's executable.
  DataControlClipboard(const std::string& displayName, std::string keeperPath);
  ~DataControlClipboard() override;
  DataControlClipboard(const DataControlClipboard&) = delete;
  DataControlClipboard& operator=(const DataControlClipboard&) = delete;

  void restore() override;
  // Blocks while our latest offer is the selection: until another owner
  // replaces it or KWin goes away. The clipboard keeper's life.
  void waitWhileSelection();

  // Protocol events, on the clipboard's thread.
  void offerAnnounced(zwlr_data_control_offer_v1* offer);
  void offerType(zwlr_data_control_offer_v1* offer, const char* mimeType);
  void selectionChanged(zwlr_data_control_offer_v1* offer);
  void otherSelection(zwlr_data_control_offer_v1* offer);
  void sendRequested(zwlr_data_control_source_v1* source, const char* mimeType, int fd);
  void sourceCancelled(zwlr_data_control_source_v1* source);
  void deviceFinished();

 private:
  std::optional<std::string> readCurrentText() override;
  bool announce(const std::string& text) override;
  void dispatchLoop();
  void forgetOffer(zwlr_data_control_offer_v1* offer);  // locked by the caller

  std::string keeperPath_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_event_queue* syncQueue_ = nullptr;  // the caller's round trips
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  int wakeFd_ = -1;  // ends the thread
  std::thread thread_;

  std::mutex mutex_;  // guards the proxies below and their use
  // Offers KWin announced, with their types; the selection's among them.
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers_;
  zwlr_data_control_offer_v1* selection_ = nullptr;
  zwlr_data_control_source_v1* source_ = nullptr;  // ours while it is the selection
  std::vector<zwlr_data_control_source_v1*> oldSources_;
  std::string lastOffered_;  // the text of our latest source
  uint64_t announced_ = 0;   // sources made
  bool finished_ = false;
  bool threadEnded_ = false;
  std::condition_variable changed_;  // source_, finished_ or threadEnded_
};

}  // namespace orvex::kde
