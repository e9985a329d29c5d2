/*
 * Computes start times and ramp steps without reading a clock; take_due hands out a session and
 * moves the schedule on by its stride.
 */
#include "load/schedule.h"

#include <cmath>

namespace load {

int64_t scheduled_at(const OpenSchedule& s, uint64_t index) {
    // Computed from the index each time, so rounding does not build up.
    return s.start_us + static_cast<int64_t>(std::floor(static_cast<double>(index) * 1e6 / s.rate));
}

int64_t next_scheduled(const OpenSchedule& s) { return scheduled_at(s, s.next); }

bool take_due(OpenSchedule& s, int64_t now_us, int64_t* scheduled_us) {
    int64_t at = scheduled_at(s, s.next);
    if (at > now_us) return false;
    *scheduled_us = at;
    s.next += s.stride;
    return true;
}

int ramp_step_count(const Options& o) {
    // The small addend absorbs floating-point error: 0.1 to 0.3 by 0.1 divides to just under 2 and
    // still gives 3 steps.
    return static_cast<int>(std::floor((o.ramp_to - o.ramp_from) / o.ramp_step + 1e-9)) + 1;
}

double ramp_rate(const Options& o, int step) { return o.ramp_from + o.ramp_step * step; }

bool step_held(uint64_t completed, uint64_t failed, int64_t p99_us, int64_t max_p99_us) {
    if (completed == 0) return false;
    // failed / (completed + failed) <= 1 %, in whole numbers.
    return failed * 100 <= completed + failed && p99_us <= max_p99_us;
}

}  // namespace load
