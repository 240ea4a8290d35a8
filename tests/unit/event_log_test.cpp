#include "orvex-capture/event_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvex::capture {
namespace {

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/event-log-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/events.jsonl";
  }
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  mode_t mode() const {
    struct stat st {};
    EXPECT_EQ(::stat(path_.c_str(), &st), 0);
    return st.st_mode & 0777;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(EventLogTest, WritesOneSortedCompactRecordPerLine) {
  EventLog log(path_);
  log.write({{"type", "down"},
             {"y", 344.0},
             {"x", 812.0},
             {"t", 1.25},
             {"shape", "pointer"},
             {"ny", 0.2},
             {"nx", 0.4531},
             {"button", "left"}});
  log.write(
      {{"type", "key"}, {"t", 2.004}, {"code", 0}, {"mods", JsonArray{"cmd"}}, {"key", "a/b"}});
  log.write({{"type", "cursor"}, {"t", 3.0}, {"x", 1.0}, {"y", 2.0}});  // no nx/ny: still whole
  log.close();
  EXPECT_EQ(contents(),
            "{\"button\":\"left\",\"nx\":0.4531,\"ny\":0.2,\"shape\":\"pointer\",\"t\":1.25,"
            "\"type\":\"down\","
            "\"x\":812,\"y\":344}\n"
            "{\"code\":0,\"key\":\"a\\/b\",\"mods\":[\"cmd\"],\"t\":2.004,\"type\":\"key\"}\n"
            "{\"t\":3,\"type\":\"cursor\",\"x\":1,\"y\":2}\n");
}

TEST_F(EventLogTest, CreatesTheFileOwnerOnlyAndEmptiesAnExistingOne) {
  {
    std::ofstream old(path_);
    old << "old contents\n";
  }
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  EventLog log(path_);
  EXPECT_EQ(contents(), "");
  EXPECT_EQ(mode(), 0600u);
  EXPECT_TRUE(log.isOpen());

  ::unlink(path_.c_str());
  EventLog fresh(path_);
  EXPECT_EQ(mode(), 0600u);
}

TEST_F(EventLogTest, DiscardsRecordsAfterCloseAndWithoutAFile) {
  EventLog log(path_);
  log.write({{"type", "cursor"}, {"t", 0.5}});
  log.close();
  log.write({{"type", "cursor"}, {"t", 1.5}});
  log.close();  // a second close does nothing
  EXPECT_EQ(contents(), "{\"t\":0.5,\"type\":\"cursor\"}\n");
  EXPECT_FALSE(log.isOpen());

  EventLog none(std::nullopt);
  none.write({{"type", "cursor"}});
  EXPECT_FALSE(none.isOpen());
  EventLog unopenable(dir_ + "/no/such/dir/events.jsonl");
  unopenable.write({{"type", "cursor"}});
  EXPECT_FALSE(unopenable.isOpen());
}

TEST_F(EventLogTest, DropsARecordThatCannotBeEncoded) {
  EventLog log(path_);
  log.write({{"type", "cursor"}, {"t", std::nan("")}});
  log.write({{"type", "cursor"}, {"t", 1.0}});
  log.close();
  EXPECT_EQ(contents(), "{\"t\":1,\"type\":\"cursor\"}\n");
}

TEST_F(EventLogTest, ACloseDuringWritesNeverCutsALine) {
  EventLog log(path_);
  std::thread writer([&log] {
    std::string big(5000, 'k');
    for (int i = 0; i < 2000; ++i) log.write({{"type", "key"}, {"key", big}, {"code", i}});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  log.close();
  writer.join();
  std::istringstream in(contents());
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
    EXPECT_EQ(line.size(), std::string("{\"code\":,\"key\":\"\",\"type\":\"key\"}").size() + 5000 +
                               std::to_string(lines).size());
    ++lines;
  }
  EXPECT_TRUE(contents().empty() || contents().back() == '\n');
}

}  // namespace
}  // namespace orvex::capture
