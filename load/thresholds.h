// --fail-if: thresholds such as "p99<5ms", "connect.p99.9<=2ms",
// "errors<0.1%", "rate>=9000", "held>=10000", "loss<1%", "throughput>100".
#pragma once

#include <cstddef>

#include "load/load_state.h"

namespace load {

bool parse_threshold(const char* text, Threshold* out);

// A decimal number without sign or exponent, the first `length` bytes of
// `text`: "10", "0.5", "2.25".
bool parse_decimal(const char* text, size_t length, double* value);

// What the run measured for the threshold's metric (µs, percent, a count or
// a rate), and whether the run meets it.
double measured_value(const LoadState& s, const Threshold& t);
bool threshold_met(const Threshold& t, double measured);
// "7.123 ms", "0.25 %", "9120.0": a measured value as its threshold reads.
void measured_text(const Threshold& t, double measured, char* out, size_t size);

// The phase's name in the summary and in JSON: "connect", "first_byte", ...
const char* phase_name(int phase);
int phase_by_name(const char* name, size_t length);

}  // namespace load
