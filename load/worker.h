// A worker thread: its own epoll and its own sessions, driven through their
// phases without ever blocking.
#pragma once

#include "load/load_state.h"

namespace load {

// Allocates the worker's sessions and its poller; false when the system
// gives neither.
bool worker_prepare(Worker& w, int capacity);
// Zeroes the counters and histograms, before a segment of the run.
void worker_reset(Worker& w);
// The thread's body: runs one segment, as the fields of `w` say.
void worker_run(Worker* w);

// The bytes of the echo data: what a session with `seed` sends at `offset`.
inline uint8_t pattern_byte(uint32_t seed, uint64_t offset) {
    return static_cast<uint8_t>(seed + offset * 7 + (offset >> 9));
}

}  // namespace load
