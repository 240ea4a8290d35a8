#pragma once

#include "tests/harness/gnome_session.h"
#include "tests/harness/shared_session_test.h"

namespace orvex::test {

// A test suite whose tests share one headless GNOME Shell session (about 2 s
// to start).
using GnomeSessionTest = SharedSessionTest<GnomeSession>;

}  // namespace orvex::test
