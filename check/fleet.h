// Many servers in one run: every target checked by a child sockscheck of its
// own (its own state record, its own peers), --parallel at once; the matrix
// or JSON Lines, and --compare against an earlier run.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "check/json_read.h"

namespace check {

struct FleetOptions {
    const char* targets = nullptr;  // a file, or "-" for standard input
    const char* single = nullptr;   // or one server, for --compare alone
    int parallel = 8;
    const char* compare = nullptr;  // an earlier run's JSON or JSON Lines
    bool json = false;
    int child_limit_ms = 600000;
};

// Reads the targets: a line each, '#' starts a comment; false with the
// reason (naming the line) in `error`.
bool read_targets(const char* text, size_t size, std::vector<std::string>* targets, char* error, size_t error_size);

// One document per target from an earlier run, as "server" → its checks.
struct RunRecord {
    std::string server;
    int status = -1;
    std::vector<std::string> ids, verdicts;
};
bool read_run_records(const char* text, size_t size, std::vector<RunRecord>* records, char* error, size_t error_size);
RunRecord record_of(const JsonValue& document);

struct Change {
    bool regression = false;
    std::string server, id, before, after;
};
// Regressions first, then the other changes, each in the order of the new run.
std::vector<Change> compare_runs(const std::vector<RunRecord>& before, const std::vector<RunRecord>& after);

// `pass_through`: the command line's options that every child gets, beside
// --json and its target. The status: the highest of the targets', 1 at least
// when --compare found a regression.
int run_fleet(const FleetOptions& options, const std::vector<std::string>& pass_through, const char* password);

}  // namespace check
