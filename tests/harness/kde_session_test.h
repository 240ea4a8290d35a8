#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "tests/harness/kde_session.h"

namespace orvex::test {

// A test suite whose tests share one headless KWin session (about 1 s to
// start), with the options the suite gives: it starts before the suite's
// first test and stops after its last. A session that cannot start fails
// each test with the reason.
template <bool Grant = true>
class KdeSessionTestOf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      KdeSessionOptions options;
      options.grant = Grant;
      session_ = new KdeSession(options);
    } catch (const std::exception& error) {
      startError_ = error.what();
    }
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(session_, nullptr) << startError_; }

  inline static KdeSession* session_ = nullptr;
  inline static std::string startError_;
};

using KdeSessionTest = KdeSessionTestOf<true>;

}  // namespace orvex::test
