// The offers' bookkeeping of a paste clipboard: which request is the
// paste's, what is given back, and that an interrupted offer sends no
// paste key. The desktop's side is a fake that serves requests at once.

#include "platform/keys/clipboard_offers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvex::keys {
namespace {

using std::chrono::milliseconds;

constexpr ClipboardOffers::Timing kTiming{milliseconds(0), milliseconds(100), milliseconds(20),
                                          milliseconds(40), milliseconds(200)};

class FakeOffers final : public ClipboardOffers {
 public:
  explicit FakeOffers(std::optional<std::string> current) : ClipboardOffers(kTiming) {
    current_ = std::move(current);
  }

  // A reader (a clipboard manager, the pasting window) reads the offer now.
  std::string read() {
    const Transfer transfer = transferStarted();
    transferEnded(transfer, true);
    return transfer.text;
  }

  std::vector<std::string> announced;  // the text offered each time
  int reads = 0;
  bool refuse = false;
  bool copiedAtOnce = false;  // a manager copies every new owner
  std::vector<std::string> copies;

 private:
  std::optional<std::string> readCurrentText() override {
    ++reads;
    return current_;
  }
  bool announce(const std::string& text) override {
    if (refuse) return false;
    announced.push_back(text);
    if (copiedAtOnce) copies.push_back(read());
    return true;
  }
  std::optional<std::string> current_;
};

TEST(ClipboardOffers, ThePasteIsTheFirstReadAfterTheOthersSettled) {
  FakeOffers offers("earlier");
  offers.copiedAtOnce = true;
  ASSERT_TRUE(offers.offer("\xC3\xA9"));
  EXPECT_EQ(offers.copies, std::vector<std::string>{"\xC3\xA9"});
  // The manager's copy is not the paste: nothing more came.
  EXPECT_FALSE(offers.waitForPaste());

  ASSERT_TRUE(offers.offer("\xE2\x9C\x93"));
  EXPECT_EQ(offers.read(), "\xE2\x9C\x93");
  EXPECT_TRUE(offers.waitForPaste());
  EXPECT_TRUE(offers.offerWasCopied());
  // The earlier text was read once, before the first offer.
  EXPECT_EQ(offers.reads, 1);
}

TEST(ClipboardOffers, RestoreOffersTheEarlierTextOnceWhenThereWasOne) {
  struct Case {
    std::string name;
    std::optional<std::string> current;
    std::vector<std::string> announced;
  };
  const std::vector<Case> cases = {
      {"text", "earlier", {"x", "earlier"}},
      {"empty", "", {"x"}},
      {"no text at all", std::nullopt, {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOffers offers(c.current);
    ASSERT_TRUE(offers.offer("x"));
    offers.restore();
    offers.restore();
    EXPECT_EQ(offers.announced, c.announced);
  }
  // Nothing offered: nothing to give back, nothing read.
  FakeOffers untouched("earlier");
  untouched.restore();
  EXPECT_TRUE(untouched.announced.empty());
  EXPECT_EQ(untouched.reads, 0);
}

TEST(ClipboardOffers, ARefusedOrInterruptedOfferSendsNoPasteKey) {
  FakeOffers refused("earlier");
  refused.refuse = true;
  EXPECT_FALSE(refused.offer("x"));

  FakeOffers interrupted("earlier");
  interrupted.interrupt();
  EXPECT_FALSE(interrupted.offer("x"));
  EXPECT_TRUE(interrupted.announced.empty());
  // Nothing was taken away: nothing to give back.
  interrupted.restore();
  EXPECT_TRUE(interrupted.announced.empty());
}

TEST(ClipboardOffers, TextGoesThroughADescriptorWhole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string text(10000, 'a');
  ASSERT_TRUE(writeText(fds[1], text.substr(0, 5000)));
  ASSERT_TRUE(writeText(fds[1], text.substr(5000)));
  close(fds[1]);
  EXPECT_EQ(readText(fds[0], milliseconds(1000)), text);
  close(fds[0]);

  // A writer that never closes: nothing, after the limit.
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_TRUE(writeText(fds[1], "partial"));
  EXPECT_EQ(readText(fds[0], milliseconds(50)), std::nullopt);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace orvex::keys
