#pragma once

#include "tests/harness/kde_session.h"
#include "tests/harness/shared_session_test.h"

namespace orvex::test {

// A test suite whose tests share one headless KWin session (about 1 s to
// start), with the grant installed for the build tree's programs.
using KdeSessionTest = SharedSessionTest<KdeSession>;

}  // namespace orvex::test
