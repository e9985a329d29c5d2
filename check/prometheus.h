// The run in the Prometheus text exposition format, for a scrape or for
// node_exporter's textfile collector.
#pragma once

#include <cstdio>

#include "check/check_state.h"

namespace check {

// The server answered, the run was not cut off, and no check that ran
// failed: unsupported, skipped and non-strict do not count.
bool probe_succeeded(const CheckState& s, bool reached, bool timed_out);

// `reached`: a SOCKS v5 server answered; `timed_out`: the run was cut off at its deadline.
void write_prometheus(const CheckState& s, bool reached, bool timed_out, std::FILE* out);

// Writes to FILE.tmp, then renames it over FILE, so that a collector never
// reads half a file; false with the reason on standard error.
bool write_prometheus_file(const CheckState& s, bool reached, bool timed_out, const char* path);

}  // namespace check
