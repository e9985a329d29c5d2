// When sessions start in the open model, and when a ramp stops: plain
// arithmetic over times given, so that tests run it over a clock of their own.
#pragma once

#include <cstdint>

#include "load/load_state.h"

namespace load {

int64_t scheduled_at(const OpenSchedule& s, uint64_t index);
// The next session's scheduled start, whether or not it is due.
int64_t next_scheduled(const OpenSchedule& s);
// Takes the next session when its start is due by `now_us`: a session that
// starts late keeps its scheduled start, so that the wait counts in its time.
bool take_due(OpenSchedule& s, int64_t now_us, int64_t* scheduled_us);

// The ramp's rates: FROM, FROM+STEP, ... up to TO.
int ramp_step_count(const Options& o);
double ramp_rate(const Options& o, int step);
// A step holds when at most 1 % of its sessions failed and its p99 stays
// within the bound (and something completed).
bool step_held(uint64_t completed, uint64_t failed, int64_t p99_us, int64_t max_p99_us);

}  // namespace load
