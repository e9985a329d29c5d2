// Waiting for several handles at once, with a time-out in milliseconds.
#pragma once

namespace platform {

struct Readiness {
    int handle = -1;  // below 0: not watched
    bool want_read = false;
    bool want_write = false;
    bool readable = false;  // also a hang-up or an error: the next call tells
    bool writable = false;
};

// The count of ready handles, 0 on time-out (or an interruption), -1 on failure.
int wait_ready(Readiness* items, int count, int timeout_ms);

}  // namespace platform
