// The verdicts: a line per check as it ends, the summary, the reports for CI
// (JSON, TAP, JUnit, GitHub's step summary), and the exit status, decided in
// one place.
#pragma once

#include <cstddef>

#include "check/check_state.h"
#include "check/document.h"

namespace check {

const char* verdict_name(Verdict v);

void begin_check(CheckState& s, CheckId id);
// Sets the check's verdict and detail (printf style) and shows its line; a
// required check that is unsupported or skipped becomes a failure. The line
// shows a listed expected failure as xfail, or xpass when it passed; the
// record keeps the verdict itself until the run is over, since the checks
// after it go by whether it passed.
void finish_check(CheckState& s, CheckId id, Verdict verdict, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Whether a verdict fails the run: fail, xpass, and non-strict under --strict.
bool fails_run(const Options& o, Verdict v);

// A check listed in --expected-failures: xfail for what fails the run, xpass
// for a pass; other verdicts stay.
Verdict expected_verdict(const Options& o, CheckId id, Verdict v);
// After the run: every record's verdict as the expected failures make it.
void apply_expected_failures(CheckState& s);

struct Counts {
    int pass = 0, fail = 0, unsupported = 0, skipped = 0, info = 0, non_strict = 0, xfail = 0, xpass = 0;
};
Counts count(const CheckState& s);

// "summary: 14 pass, 2 fail, 1 unsupported, 3 skipped", the other verdicts
// after it when there are any, and " — inconclusive: WHY".
void summary_text(const CheckState& s, char* out, size_t size);

// --list: the table of checks; with --json, as one document.
void print_list(const Options& o);
void write_list_json(const Options& o, Document& d);
// The table's header, once, before the first line.
void print_header(CheckState& s);
void print_summary(const CheckState& s);

// The whole JSON document and TAP stream; `error` is null unless the run
// ended early, and the status is decide_status's.
void write_json(const CheckState& s, const char* error, Document& d);
void write_tap(const CheckState& s, const char* error, Document& d);
void write_junit(const CheckState& s, const char* error, Document& d);
void write_markdown(const CheckState& s, const char* error, Document& d);

// 0 passed, 1 failed, 3 unreachable, 4 inconclusive (2, a usage error, is the
// command line's).
ExitStatus decide_status(const CheckState& s);

}  // namespace check
