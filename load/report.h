// What a run shows at its end: the summary for people, one JSON document
// for programs, the plot, and the status decided in one place.
#pragma once

#include <cstddef>

#include "load/load_state.h"

namespace load {

void print_summary(const LoadState& s);
// `error`: the text of a run that could not start or reach the server, else null.
void print_json(const LoadState& s, const char* error);
// Draws the plot; false (after a message) when gnuplot is missing or fails.
bool write_plot(const LoadState& s);
// 1 when a threshold is not met or not one session completed, else 0.
ExitStatus decide_status(const LoadState& s);

}  // namespace load
