// A clock that only goes forward, for time-outs and durations.
#pragma once

#include <cstdint>

namespace platform {

int64_t monotonic_ms();
int64_t monotonic_us();

}  // namespace platform
