/*
 * Runs this program once for each target in child processes, several at a time, and gathers the
 * JSON documents they print. run_fleet reads the targets and, when asked to compare, the earlier
 * run. Worker threads then fill one TargetRun per target; once they are joined, the calling thread
 * turns the outputs into RunRecords, prints a matrix or JSON Lines, and reports what compare_runs
 * found. runs and after both keep the order of the targets, so the same index means the same
 * target. The highest status among the runs becomes the result, unless a regression raises it.
 */
#include "check/fleet.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "check/check_state.h"
#include "check/monitor_texts.h"
#include "check/table.h"
#include "platform/child.h"

namespace check {
namespace {

constexpr size_t kMaxTargets = 10000;
constexpr size_t kMaxTargetLine = 1024;
constexpr size_t kChildOutput = 1 << 20;

// Carriage returns count as blanks, so files with CRLF line ends read the same.
std::string trimmed(const std::string& line) {
    size_t begin = line.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return std::string();
    size_t end = line.find_last_not_of(" \t\r");
    return line.substr(begin, end - begin + 1);
}

// The worse of two verdicts as a cell shows them: what needs a look first;
// a group shows skipped only when none of its checks ran.
int severity(const std::string& verdict) {
    // The index is the rank, later being worse; a verdict not in the list ranks 0, like skipped.
    static const char* const kOrder[] = {"skipped",    "info",        "pass",  "xfail",
                                         "non-strict", "unsupported", "xpass", "fail"};
    for (int i = 0; i < 8; ++i) {
        if (verdict == kOrder[i]) return i;
    }
    return 0;
}

// Together with bad() this decides what compare_runs calls a regression: pass to fail is one,
// xfail to fail is a plain change, as xfail is neither good nor bad.
bool good(const std::string& verdict) { return verdict == "pass" || verdict == "non-strict" || verdict == "info"; }
bool bad(const std::string& verdict) { return verdict == "fail" || verdict == "unsupported"; }

// Written by one worker alone and read only after the join, so it needs no lock.
struct TargetRun {
    std::string target;
    platform::ChildResult result;
    std::string output, errors;
};

// One line of a child's document: JSON Lines hold one document a line.
std::string one_line(const std::string& document) {
    std::string out;
    for (char c : document) {
        // Inside a JSON string a newline must be escaped, so the raw ones dropped here are only
        // space between tokens.
        if (c != '\n') out += c;
    }
    return out;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string json_quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// runs and records must have the same length and order. A cell shows the gravest verdict among the
// target's checks of that group, or "-" when it has none: pass, xfail and pass give xfail.
void print_matrix(const std::vector<TargetRun>& runs, const std::vector<RunRecord>& records) {
    std::vector<const char*> groups;
    for (const CheckRow& row : kCheckTable) {
        bool known = false;
        for (const char* g : groups) known = known || std::strcmp(g, row.group) == 0;
        if (!known) groups.push_back(row.group);
    }
    size_t width = 6;
    for (const TargetRun& r : runs) width = r.target.size() > width ? r.target.size() : width;
    std::printf("%-*s", static_cast<int>(width), "target");
    for (const char* g : groups) std::printf("  %-11s", g);
    std::printf("  status\n");
    int counts[8] = {};
    for (size_t i = 0; i < runs.size(); ++i) {
        const TargetRun& r = runs[i];
        const RunRecord& record = records[i];
        std::printf("%-*s", static_cast<int>(width), r.target.c_str());
        for (const char* g : groups) {
            std::string worst = "-";
            for (size_t k = 0; k < record.ids.size(); ++k) {
                const CheckRow* row = find_check(record.ids[k].c_str());
                if (row == nullptr || std::strcmp(row->group, g) != 0) continue;
                if (worst == "-" || severity(record.verdicts[k]) > severity(worst)) worst = record.verdicts[k];
            }
            std::printf("  %-11s", worst.c_str());
        }
        int status = r.result.status;
        std::printf("  %d", status);
        if (record.ids.empty()) std::printf(kFleetNoDocument, first_line(r.errors).c_str());
        std::printf("\n");
        // Keeps the index within counts; a status outside 0 to 7 still shows in its own row.
        if (status >= 0 && status < 8) ++counts[status];
    }
    std::printf(kFleetSummary, runs.size(), counts[0], counts[1], counts[3], counts[4], counts[2]);
}

}  // namespace

// Adds to targets in file order and keeps duplicates. "  proxy:1080  # lab" gives "proxy:1080"; a
// line of only blanks or a comment is skipped but still counts in the line numbers. A text without
// a single target is an error.
bool read_targets(const char* text, size_t size, std::vector<std::string>* targets, char* error, size_t error_size) {
    std::istringstream in(std::string(text, size));
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
        if (line.size() > kMaxTargetLine) {
            std::snprintf(error, error_size, kTargetsLineTooLong, number);
            return false;
        }
        std::string target = trimmed(line.substr(0, line.find('#')));
        if (target.empty()) continue;
        if (target.find_first_of(" \t") != std::string::npos) {
            std::snprintf(error, error_size, kTargetsTwoWords, number);
            return false;
        }
        if (targets->size() == kMaxTargets) {
            std::snprintf(error, error_size, kTargetsTooMany, kMaxTargets);
            return false;
        }
        targets->push_back(target);
    }
    if (targets->empty()) {
        std::snprintf(error, error_size, "%s", kTargetsNone);
        return false;
    }
    return true;
}

// ids and verdicts grow together, so the same index belongs to one check; an entry that lacks its
// verdict, or both id and name, is left out of both lists.
RunRecord record_of(const JsonValue& document) {
    RunRecord r;
    r.server = document.text_of("server", "");
    if (const JsonValue* summary = document.member("summary"))
        r.status = static_cast<int>(summary->number_of("status", -1));
    if (const JsonValue* checks = document.member("checks")) {
        for (const JsonValue& c : checks->items) {
            const char* id = c.text_of("id", c.text_of("name", nullptr));
            const char* verdict = c.text_of("verdict", nullptr);
            if (id == nullptr || verdict == nullptr) continue;
            r.ids.emplace_back(id);
            r.verdicts.emplace_back(verdict);
        }
    }
    return r;
}

// Documents may follow one another with or without blanks between: read_json tells how much it
// used, and the next begins there. Thus a single indented document and JSON Lines both read.
bool read_run_records(const char* text, size_t size, std::vector<RunRecord>* records, char* error, size_t error_size) {
    size_t at = 0;
    for (size_t number = 1; at < size && number <= kMaxTargets; ++number) {
        while (at < size && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
        if (at == size) break;
        JsonValue document;
        size_t used = 0;
        if (!read_json(text + at, size - at, &document, &used) || document.kind != JsonValue::Kind::Object) {
            std::snprintf(error, error_size, kCompareUnreadable, number);
            return false;
        }
        records->push_back(record_of(document));
        at += used;
    }
    if (records->empty()) {
        std::snprintf(error, error_size, "%s", kCompareEmpty);
        return false;
    }
    return true;
}

// Servers are matched by name, and when before holds one twice the later record is used. A server
// not in before is passed over. A check not found there gets the old verdict "absent", which is
// not good, so a new failing check is a change and no regression.
std::vector<Change> compare_runs(const std::vector<RunRecord>& before, const std::vector<RunRecord>& after) {
    std::vector<Change> regressions, others;
    for (const RunRecord& now : after) {
        const RunRecord* then = nullptr;
        for (const RunRecord& r : before) {
            if (r.server == now.server) then = &r;
        }
        if (then == nullptr) continue;
        for (size_t i = 0; i < now.ids.size(); ++i) {
            std::string old_verdict = "absent";
            for (size_t k = 0; k < then->ids.size(); ++k) {
                if (then->ids[k] == now.ids[i]) old_verdict = then->verdicts[k];
            }
            if (old_verdict == now.verdicts[i]) continue;
            Change c{good(old_verdict) && bad(now.verdicts[i]), now.server, now.ids[i], old_verdict, now.verdicts[i]};
            (c.regression ? regressions : others).push_back(c);
        }
        // A server that answered before and answers no more lost every check at once.
        if (now.ids.empty() && !then->ids.empty()) {
            regressions.push_back({true, now.server, "server", "answered", "no answer"});
        }
    }
    regressions.insert(regressions.end(), others.begin(), others.end());
    return regressions;
}

// "-" reads standard input, which is left open. A short fread means end or error, and ferror tells
// which, so it is asked before the file is closed. 16384 rounds of 64 KiB bound the read at 1 GiB.
bool read_whole(const char* path, std::string* text) {
    std::FILE* in = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
    if (in == nullptr) return false;
    char block[65536];
    for (int round = 0; round < 1 << 14; ++round) {
        size_t got = std::fread(block, 1, sizeof block, in);
        text->append(block, got);
        if (got < sizeof block) break;
    }
    bool ok = !std::ferror(in);
    if (in != stdin) std::fclose(in);
    return ok;
}

int run_fleet(const FleetOptions& options, const std::vector<std::string>& pass_through, const char* password) {
    std::string text;
    char error[512] = {};
    std::vector<std::string> targets;
    if (options.single != nullptr) {
        targets.emplace_back(options.single);
    } else if (!read_whole(options.targets, &text)) {
        std::fprintf(stderr, kTargetsUnreadable, options.targets);
        return kExitUsage;
    } else if (!read_targets(text.data(), text.size(), &targets, error, sizeof error)) {
        std::fprintf(stderr, kTargetsError, options.targets, error);
        return kExitUsage;
    }
    std::vector<RunRecord> before;
    // Read before any child starts, so that an unreadable file is told at once and not after a
    // long run.
    if (options.compare != nullptr) {
        std::string old;
        if (!read_whole(options.compare, &old)) {
            std::fprintf(stderr, kCompareCannotRead, options.compare);
            return kExitUsage;
        }
        if (!read_run_records(old.data(), old.size(), &before, error, sizeof error)) {
            std::fprintf(stderr, kCompareError, options.compare, error);
            return kExitUsage;
        }
    }
    char self[4096];
    if (!platform::own_program_path(self, sizeof self)) {
        std::fprintf(stderr, "%s", kServeNoSelf);
        return kExitFailed;
    }
    // Must live until the workers are joined, as environment holds only a pointer to its text.
    std::string secret = std::string("SOCKSCHECK_PASSWORD=") + (password != nullptr ? password : "");
    const char* environment[] = {password != nullptr ? secret.c_str() : nullptr, nullptr};
    std::vector<TargetRun> runs(targets.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        // next++ hands each index to one worker only, and runs is not resized while they work, so
        // r stays valid.
        for (size_t i = next++; i < runs.size(); i = next++) {
            TargetRun& r = runs[i];
            r.target = targets[i];
            std::vector<const char*> argv = {self};
            for (const std::string& a : pass_through) argv.push_back(a.c_str());
            argv.push_back("--json");
            argv.push_back("--");
            argv.push_back(r.target.c_str());
            argv.push_back(nullptr);
            r.output.assign(kChildOutput, '\0');
            r.errors.assign(8192, '\0');
            platform::run_child(self, argv.data(), environment, r.output.data(), r.output.size(), r.errors.data(),
                                r.errors.size(), options.child_limit_ms, &r.result);
            r.output.resize(r.result.output_size);
            r.errors.resize(r.result.error_size);
            // For a child that did not start or ran out of time, this message takes the place of
            // its error text, and its first line is shown as the reason.
            if (!r.result.started) r.errors = kFleetNotStarted;
            if (r.result.timed_out) r.errors = kFleetTimedOut;
        }
    };
    // No more threads than targets: 8 allowed and 3 targets make 3.
    int threads = options.parallel < static_cast<int>(runs.size()) ? options.parallel : static_cast<int>(runs.size());
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(work);
    for (std::thread& t : pool) t.join();

    int status = 0;
    std::vector<RunRecord> after;
    for (TargetRun& r : runs) {
        JsonValue document;
        size_t used = 0;
        RunRecord record;
        if (read_json(r.output.data(), r.output.size(), &document, &used)) record = record_of(document);
        // compare_runs matches by server, so a target that gave no document needs its own name
        // here to be reported as lost.
        if (record.server.empty()) record.server = r.target;
        if (!r.result.started || r.result.timed_out || r.result.status < 0) r.result.status = kExitFailed;
        after.push_back(record);
        if (r.result.status > status) status = r.result.status;
        if (options.json) {
            if (record.ids.empty() && used == 0) {
                // No document from the child: one in its place, so that every target has its line.
                std::printf(kFleetJsonNoDocument, json_quoted(r.target).c_str(),
                            json_quoted(first_line(r.errors)).c_str(), r.result.status);
            } else {
                // Only the bytes read_json used are printed, so nothing that follows the document
                // gets into the line.
                std::printf("%s\n", one_line(r.output.substr(0, used)).c_str());
            }
        }
    }
    if (!options.json) print_matrix(runs, after);
    std::fflush(stdout);
    if (options.compare != nullptr) {
        std::vector<Change> changes = compare_runs(before, after);
        // With JSON the comparison goes to standard error, so that standard output holds the
        // documents alone.
        std::FILE* out = options.json ? stderr : stdout;
        int regressions = 0;
        for (const Change& c : changes) {
            regressions += c.regression ? 1 : 0;
            std::fprintf(out, kCompareLine, c.regression ? "regression" : "change", c.server.c_str(), c.id.c_str(),
                         c.before.c_str(), c.after.c_str());
        }
        std::fprintf(out, kCompareSummary, regressions, changes.size() - static_cast<size_t>(regressions));
        // Raises the status to kExitFailed but leaves one that is already higher.
        if (regressions > 0 && status < kExitFailed) status = kExitFailed;
    }
    return status;
}

}  // namespace check
