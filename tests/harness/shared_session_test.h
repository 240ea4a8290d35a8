#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <utility>

namespace orvex::test {

// A test suite whose tests share one desktop session of the harness (a
// headless GNOME Shell, a headless KWin): it starts before the suite's
// first test and stops after its last. A session that cannot start fails
// each test with the reason. A suite that needs other options than the
// session's defaults hides SetUpTestSuite and calls startSession with them.
template <typename Session>
class SharedSessionTest : public ::testing::Test {
 protected:
  template <typename... Options>
  static void startSession(Options&&... options) {
    try {
      session_ = new Session(std::forward<Options>(options)...);
    } catch (const std::exception& error) {
      startError_ = error.what();
    }
  }
  static void SetUpTestSuite() { startSession(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(session_, nullptr) << startError_; }

  inline static Session* session_ = nullptr;
  inline static std::string startError_;
};

}  // namespace orvex::test
