// The modes whose own changes have not landed yet. Each block ends such a run
// at once with a plain statement on standard error and exit status 1, so that
// no caller mistakes a missing mode for a working one. A mode's change
// deletes its block here when it defines the function in its own file.

#include <cstdlib>

#include "sck-mjpeg/modes.h"

namespace orvex::sck {

}  // namespace orvex::sck
