#include "platform/wall_time.h"

#include <ctime>

namespace platform {

void utc_time_text(char* out, size_t size) {
    time_t now = time(nullptr);
    tm utc;
    gmtime_r(&now, &utc);
    if (strftime(out, size, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0 && size > 0) out[0] = '\0';
}

}  // namespace platform
