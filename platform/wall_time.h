// The time of day as a record of a run carries it.
#pragma once

#include <cstddef>

namespace platform {

// "2026-12-25T13:43:53Z".
void utc_time_text(char* out, size_t size);

}  // namespace platform
