// The clock of the scripted fakes: always the same moment, so that a
// transfer report reads the same in every run.
#include "platform/clock.h"

namespace platform {

void get_date_time(DateTime* now) { *now = DateTime{12, 0, 0, 0, 22, 12, 0xEA, 0x07}; }

// No time passes: every wait that the script leaves silent is the whole wait.
int64_t monotonic_milliseconds() { return 0; }
int64_t monotonic_microseconds() { return 0; }
// 2026-12-22 12:00:00 UTC, the date above.
int64_t unix_milliseconds() { return int64_t{1797940800} * 1000; }

}  // namespace platform
