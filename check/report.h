// The verdicts: a line per check as it ends, the summary, the JSON document,
// and the exit status, decided in one place.
#pragma once

#include "check/check_state.h"

namespace check {

const char* verdict_name(Verdict v);

void begin_check(CheckState& s, CheckId id);
// Sets the check's verdict and detail (printf style) and shows its line; a
// required check that is unsupported or skipped becomes a failure.
void finish_check(CheckState& s, CheckId id, Verdict verdict, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The table's header, once, before the first line.
void print_header(CheckState& s);
void print_summary(const CheckState& s);
// The whole JSON document; `error` is null unless the run ended early.
void print_json(const CheckState& s, const char* error);

ExitStatus decide_status(const CheckState& s);

}  // namespace check
