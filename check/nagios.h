// The run as a Nagios or Icinga plugin reports it: one line with perfdata,
// and the plugin statuses.
#pragma once

#include <cstdio>

#include "check/check_state.h"

namespace check {

enum NagiosStatus : int { kNagiosOk = 0, kNagiosWarning = 1, kNagiosCritical = 2, kNagiosUnknown = 3 };

// `unreached`: why no SOCKS v5 server answered, or null when one did.
NagiosStatus nagios_status(const CheckState& s, const char* unreached);
void write_nagios(const CheckState& s, const char* unreached, std::FILE* out);
// A usage error in this format: the line and UNKNOWN.
void write_nagios_usage(const char* error, std::FILE* out);

}  // namespace check
