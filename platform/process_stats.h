// What a long-running program tells of itself: the probe endpoint's process metrics.
#pragma once

#include <cstdint>

namespace platform {

struct ProcessStats {
    double cpu_seconds = 0;  // user and system
    uint64_t resident_bytes = 0;
    int open_fds = 0;
};

// Zeros where the system does not tell.
void read_process_stats(ProcessStats* stats);

// A peer that goes away in mid-answer is a failed write, not the end of the process.
void ignore_broken_pipes();

}  // namespace platform
