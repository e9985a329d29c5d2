/*
 * Keeps each check's outcome in CheckState and turns the outcomes into output: a table line as a
 * check ends, a listing of the checks, a summary, a JSON document and the exit status. A check
 * runs between begin_check, which stamps the shared start time, and finish_check, which settles
 * verdict, detail and duration. The outcomes hold the plain verdicts during the run.
 * apply_expected_failures then rewrites them in place, and it has to come before count,
 * summary_text, write_json and decide_status, which take the stored verdicts as they are.
 */
#include "check/report.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "check/ci_texts.h"
#include "check/detail.h"
#include "check/table.h"
#include "check/texts.h"
#include "common/version.h"
#include "platform/clock.h"

namespace check {
namespace {

// Characters, not bytes: "§" takes one column.
size_t columns(const char* text) {
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
        // UTF-8 continuation bytes have the form 10xxxxxx. "§" is C2 A7: A7 & C0 gives 80 and is
        // passed over, so only C2 counts.
        if ((*p & 0xC0) != 0x80) ++n;
    }
    return n;
}

// Pads by columns, where printf's own width would count bytes. A text as wide as the column or
// wider gets no space after it, so a width must exceed its longest entry.
void print_padded(const char* text, size_t width) {
    std::fputs(text, stdout);
    for (size_t n = columns(text); n < width; ++n) std::fputc(' ', stdout);
}

// JSON has no NaN or infinity, so these become null. Whole numbers below 1e15 print without a
// point or exponent, 3.0 as 3, and the bound also keeps the cast within long long. The rest get
// ten significant digits, so 0.25 stays 0.25.
void put_number(Document& d, double number) {
    if (!std::isfinite(number)) {
        put(d, "null");
    } else if (number == std::floor(number) && std::fabs(number) < 1e15) {
        put_format(d, "%lld", static_cast<long long>(number));
    } else {
        put_format(d, "%.10g", number);
    }
}

}  // namespace

const char* verdict_name(Verdict v) {
    switch (v) {
    case Verdict::Pass: return "pass";
    case Verdict::Fail: return "fail";
    case Verdict::Unsupported: return "unsupported";
    case Verdict::Skipped: return "skipped";
    case Verdict::Info: return "info";
    case Verdict::NonStrict: return "non-strict";
    case Verdict::XFail: return "xfail";
    case Verdict::XPass: return "xpass";
    // Pending leaves the switch for the return below, which also answers for a value outside the
    // enum. With no default case, a compiler can warn when a new verdict has no name here.
    case Verdict::Pending: break;
    }
    return "pending";
}

bool fails_run(const Options& o, Verdict v) {
    // Unsupported and skipped do not fail a run here. When the check is required, finish_check has
    // already turned them into Fail.
    return v == Verdict::Fail || v == Verdict::XPass || (v == Verdict::NonStrict && o.strict);
}

Verdict expected_verdict(const Options& o, CheckId id, Verdict v) {
    if (!o.expected_failure[id]) return v;
    // This test comes before the one for a pass because non-strict can be either. For a listed
    // check it becomes xfail under --strict, where it would have failed the run, and xpass without
    // it, which does fail the run.
    if (fails_run(o, v)) return Verdict::XFail;
    if (v == Verdict::Pass || v == Verdict::NonStrict) return Verdict::XPass;
    return v;
}

// Call this once per run. XFail is left alone by a second call, but XPass itself fails the run, so
// a second call would turn it into XFail and hide it.
void apply_expected_failures(CheckState& s) {
    for (int i = 0; i < kCheckCount; ++i) {
        Outcome& o = s.outcomes[i];
        o.verdict = expected_verdict(s.options, static_cast<CheckId>(i), o.verdict);
    }
}

Counts count(const CheckState& s) {
    Counts c;
    for (const Outcome& o : s.outcomes) {
        switch (o.verdict) {
        case Verdict::Pass: ++c.pass; break;
        case Verdict::Fail: ++c.fail; break;
        case Verdict::Unsupported: ++c.unsupported; break;
        case Verdict::Skipped: ++c.skipped; break;
        case Verdict::Info: ++c.info; break;
        case Verdict::NonStrict: ++c.non_strict; break;
        case Verdict::XFail: ++c.xfail; break;
        case Verdict::XPass: ++c.xpass; break;
        // A check with no verdict yet is in no count, so after a run that ended early the counts
        // add up to less than the number of checks.
        case Verdict::Pending: break;
        }
    }
    return c;
}

void begin_check(CheckState& s, CheckId id) {
    (void)id;
    // There is one start time for all checks, so they cannot nest or overlap: finish_check
    // measures from the latest begin_check, whatever id it was given.
    s.started_ms = platform::monotonic_milliseconds();
}

void finish_check(CheckState& s, CheckId id, Verdict verdict, const char* format, ...) {
    Outcome& o = s.outcomes[id];
    // Room past the record's size, so that a long detail is cut between words.
    char detail[2 * kDetailSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    // A detail is one line.
    for (char* p = detail; *p != '\0'; ++p) {
        if (*p == '\n' || *p == '\r' || *p == '\t') *p = ' ';
    }
    // A check left out on purpose is not failed for being left out.
    bool left_out = s.selection[id] != Selection::Run && verdict == Verdict::Skipped;
    // Cleared first, so that the flag speaks for this call alone.
    o.required_unmet = false;
    if (s.options.required[id] && !left_out && (verdict == Verdict::Unsupported || verdict == Verdict::Skipped)) {
        o.required_unmet = true;
        char both[sizeof detail + 64];
        // The prefix is written while verdict still holds the original value, so the detail of the
        // resulting failure says whether the check was unsupported or skipped. The prefix must
        // stay shorter than the buffer, since its length is the offset and is subtracted from the
        // size on the next line.
        int at = std::snprintf(both, sizeof both, kRequiredPrefix, verdict_name(verdict));
        std::snprintf(both + at, sizeof both - static_cast<size_t>(at), "%s", detail);
        fit_detail(both, o.detail, sizeof o.detail);
        verdict = Verdict::Fail;
    } else {
        fit_detail(detail, o.detail, sizeof o.detail);
    }
    o.verdict = verdict;
    o.ms = platform::monotonic_milliseconds() - s.started_ms;
    if (!s.options.json && !s.options.tap && s.options.format == Format::Table) {
        print_header(s);
        std::printf(kLine, kCheckTable[id].name, verdict_name(expected_verdict(s.options, id, verdict)),
                    static_cast<long long>(o.ms), o.detail);
        // Without the flush, a reader on a pipe would see the lines in bursts as the buffer fills,
        // not as each check ends.
        std::fflush(stdout);
    }
}

void write_list_json(const Options& o, Document& d) {
    put(d, "{\"version\": ");
    put_json_string(d, kKitVersion);
    put(d, ", \"checks\": [");
    bool first = true;
    for (const CheckRow& row : kCheckTable) {
        // Once --only is given, a row must be named by it, and --skip wins over --only when both
        // name a row. print_list makes the same test, so the two have to change together.
        if ((o.only_given && !o.only[row.id]) || o.skip[row.id]) continue;
        // The comma goes before an entry, and first is cleared only after one is written. If the
        // first rows are filtered out, the first row that remains still starts without a comma.
        put(d, first ? "\n  {\"id\": " : ",\n  {\"id\": ");
        put_json_string(d, row.name);
        put(d, ", \"group\": ");
        put_json_string(d, row.group);
        put(d, ", \"section\": ");
        put_json_string(d, row.section);
        put(d, ", \"level\": ");
        put_json_string(d, level_name(row.level));
        put(d, ", \"requirement\": ");
        put_json_string(d, row.requirement);
        put(d, ", \"needs\": [");
        for (int i = 0; i < row.need_count; ++i) {
            put(d, i == 0 ? "" : ", ");
            // A need is used as an index into the table, so the rows must stand in the order of
            // their ids. Needs are listed even when the options leave those checks out.
            put_json_string(d, kCheckTable[row.needs[i]].name);
        }
        put(d, "]}");
        first = false;
    }
    put(d, "]}\n");
}

void print_list(const Options& o) {
    // The widths 29, 13 and 8 are repeated for the rows below and must match them. The last column
    // needs none.
    print_padded("check", 29);
    print_padded("section", 13);
    print_padded("level", 8);
    std::printf("requirement\n");
    for (const CheckRow& row : kCheckTable) {
        if ((o.only_given && !o.only[row.id]) || o.skip[row.id]) continue;
        print_padded(row.name, 29);
        print_padded(row.section, 13);
        print_padded(level_name(row.level), 8);
        std::printf("%s\n", row.requirement);
    }
    std::fflush(stdout);
}

void print_header(CheckState& s) {
    // finish_check calls this before each line, and header_shown lets only the first call print.
    if (s.options.json || s.options.tap || s.options.format != Format::Table || s.header_shown) return;
    s.header_shown = true;
    std::printf(kHeader, "check", "verdict", "time", "detail");
    std::fflush(stdout);
}

void summary_text(const CheckState& s, char* out, size_t size) {
    Counts c = count(s);
    int at = std::snprintf(out, size, kSummaryLine, c.pass, c.fail, c.unsupported, c.skipped);
    auto more = [&](int n, const char* name) {
        // snprintf returns the length the text would have had, so at can pass size once the text
        // is cut. With size 100 and at 120, the subtraction would wrap to a huge size; the test
        // stops there and keeps the cut text.
        if (n > 0 && at >= 0 && static_cast<size_t>(at) < size) {
            at += std::snprintf(out + at, size - static_cast<size_t>(at), ", %d %s", n, name);
        }
    };
    more(c.non_strict, "non-strict");
    more(c.xfail, "xfail");
    more(c.xpass, "xpass");
    if (s.inconclusive && at >= 0 && static_cast<size_t>(at) < size) {
        std::snprintf(out + at, size - static_cast<size_t>(at), kSummaryInconclusive, s.inconclusive_why);
    }
}

void print_summary(const CheckState& s) {
    char line[kDetailSize + 200];
    summary_text(s, line, sizeof line);
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void write_json(const CheckState& s, const char* error, Document& d) {
    put(d, "{\"server\": ");
    // While server_text is empty, the server is given as the options name it.
    put_json_string(d, s.server_text[0] != '\0' ? s.server_text : s.options.server);
    if (error != nullptr) {
        put(d, ", \"error\": ");
        put_json_string(d, error);
    }
    put(d, ", \"checks\": [");
    bool first = true;
    for (const CheckRow& row : kCheckTable) {
        const Outcome& o = s.outcomes[row.id];
        // Checks without a verdict are left out, so after an early end the array holds just those
        // that finished.
        if (o.verdict == Verdict::Pending) continue;
        // "name" first, as the scripts of earlier versions read it.
        put(d, first ? "\n  {\"name\": " : ",\n  {\"name\": ");
        put_json_string(d, row.name);
        put(d, ", \"verdict\": ");
        put_json_string(d, verdict_name(o.verdict));
        put_format(d, ", \"ms\": %lld, \"id\": ", static_cast<long long>(o.ms));
        put_json_string(d, row.name);
        put(d, ", \"group\": ");
        put_json_string(d, row.group);
        put(d, ", \"section\": ");
        put_json_string(d, row.section);
        put(d, ", \"level\": ");
        put_json_string(d, level_name(row.level));
        put(d, ", \"values\": {");
        for (int i = 0; i < o.value_count; ++i) {
            put(d, i == 0 ? "" : ", ");
            put_json_string(d, o.values[i].key);
            put(d, ": ");
            put_number(d, o.values[i].number);
        }
        put(d, "}, \"detail\": ");
        put_json_string(d, o.detail);
        put(d, "}");
        first = false;
    }
    Counts c = count(s);
    put_format(d,
               "],\n \"summary\": {\"pass\": %d, \"fail\": %d, \"unsupported\": %d, \"skipped\": %d, \"info\": %d, "
               "\"non-strict\": %d, \"xfail\": %d, \"xpass\": %d, \"inconclusive\": %s",
               c.pass, c.fail, c.unsupported, c.skipped, c.info, c.non_strict, c.xfail, c.xpass,
               s.inconclusive ? "true" : "false");
    if (s.inconclusive) {
        put(d, ", \"inconclusive_why\": ");
        put_json_string(d, s.inconclusive_why);
    }
    char started[40];
    rfc3339_utc(s.started_unix_ms, started, sizeof started);
    // The status comes from the same function that decides the exit status, so the document cannot
    // disagree with it as long as the state does not change in between.
    put_format(d, ", \"status\": %d},\n \"version\": ", static_cast<int>(decide_status(s)));
    put_json_string(d, kKitVersion);
    put_format(d, ", \"started\": \"%s\", \"duration_ms\": %lld}\n", started, static_cast<long long>(s.duration_ms));
}

// The order is the precedence. A server that did not answer as SOCKS v5 outweighs everything, and
// a failure outweighs an inconclusive run: one Fail with inconclusive set gives kExitFailed. A
// lost report fails the run even when every check passed.
ExitStatus decide_status(const CheckState& s) {
    if (s.reached != Reached::Socks5) return kExitUnreachable;
    bool failed = s.report_lost;
    for (const Outcome& o : s.outcomes) {
        if (fails_run(s.options, o.verdict)) failed = true;
    }
    if (failed) return kExitFailed;
    return s.inconclusive ? kExitInconclusive : kExitPassed;
}

}  // namespace check
