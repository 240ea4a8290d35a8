#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "tests/harness/gnome_session.h"

namespace orvex::test {

// A test suite whose tests share one headless GNOME Shell session (about 2 s
// to start): it starts before the suite's first test and stops after its
// last. A session that cannot start fails each test with the reason.
class GnomeSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      session_ = new GnomeSession();
    } catch (const std::exception& error) {
      startError_ = error.what();
    }
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(session_, nullptr) << startError_; }

  inline static GnomeSession* session_ = nullptr;
  inline static std::string startError_;
};

}  // namespace orvex::test
