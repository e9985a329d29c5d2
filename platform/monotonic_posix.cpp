/*
 * Reads CLOCK_MONOTONIC, which wall-clock resets do not move, and rounds down to whole units.
 */
#include "platform/monotonic.h"

#include <time.h>

namespace platform {

int64_t monotonic_us() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64_t monotonic_ms() { return monotonic_us() / 1000; }

}  // namespace platform
