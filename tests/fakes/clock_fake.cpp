// The clock of the scripted fakes: always the same moment, so that a
// transfer report reads the same in every run.
#include "platform/clock.h"

namespace platform {

void get_date_time(DateTime* now) { *now = DateTime{12, 0, 0, 0, 22, 12, 0xEA, 0x07}; }

// No time passes: every wait that the script leaves silent is the whole wait.
int64_t monotonic_milliseconds() { return 0; }
int64_t monotonic_microseconds() { return 0; }

}  // namespace platform
