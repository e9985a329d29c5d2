/*
 * Reduces a finished run to one plugin status and one line of text. write_nagios asks
 * nagios_status for the status first, because its word opens the line, then walks the outcomes
 * again for the counts, the check names and the perfdata. Both test required_unmet before
 * fails_run, which keeps the status and the counts in agreement. A usage error has no run behind
 * it and goes out as UNKNOWN with its text alone.
 */
#include "check/nagios.h"

#include <cstring>

#include "check/monitor_texts.h"
#include "check/report.h"
#include "check/table.h"

namespace check {
namespace {

const char* status_word(NagiosStatus status) {
    switch (status) {
    case kNagiosOk: return "OK";
    case kNagiosWarning: return "WARNING";
    case kNagiosCritical: return "CRITICAL";
    case kNagiosUnknown: break;
    }
    return "UNKNOWN";
}

// Leaves *number alone when the key is absent, so the caller has to test the result, not the
// number.
bool value_of(const Outcome& o, const char* key, double* number) {
    for (int i = 0; i < o.value_count; ++i) {
        if (std::strcmp(o.values[i].key, key) == 0) {
            *number = o.values[i].number;
            return true;
        }
    }
    return false;
}

// Plugin output is one line: a '|' would start the perfdata.
void plain(std::FILE* out, const char* text) {
    for (const char* p = text; *p != '\0'; ++p) std::fputc(*p == '|' || *p == '\n' ? ' ' : *p, out);
}

}  // namespace

NagiosStatus nagios_status(const CheckState& s, const char* unreached) {
    if (unreached != nullptr) return kNagiosCritical;
    bool warning = false;
    // A failure returns at once, so it outranks an inconclusive run, which in turn outranks a
    // warning: one failing check in an inconclusive run gives 2, not 3.
    for (const CheckRow& row : kCheckTable) {
        const Outcome& o = s.outcomes[row.id];
        // A required check the server does not support is no fault of its own.
        if (o.required_unmet) {
            warning = true;
        } else if (fails_run(s.options, o.verdict)) {
            return kNagiosCritical;
        }
        if (o.verdict == Verdict::NonStrict) warning = true;
    }
    if (s.inconclusive) return kNagiosUnknown;
    return warning ? kNagiosWarning : kNagiosOk;
}

void write_nagios(const CheckState& s, const char* unreached, std::FILE* out) {
    NagiosStatus status = nagios_status(s, unreached);
    std::fprintf(out, "SOCKS %s - ", status_word(status));
    if (unreached != nullptr) {
        plain(out, unreached);
        std::fputc('\n', out);
        return;
    }
    int pass = 0, fail = 0, nonstrict = 0;
    int unmet = 0;
    for (const Outcome& o : s.outcomes) {
        if (o.verdict == Verdict::Pass || o.verdict == Verdict::XFail) ++pass;
        if (o.required_unmet) {
            ++unmet;
        } else if (fails_run(s.options, o.verdict)) {
            ++fail;
        }
        // Tested apart from the branches above, so one outcome can count in both fail and
        // nonstrict; the counts need not add up to the number of checks.
        if (o.verdict == Verdict::NonStrict) ++nonstrict;
    }
    // "N pass, M fail: ids, K non-strict, U required but unsupported: ids"
    auto names = [&](bool unmet_ones) {
        // The colon goes out with the first match and commas after it, so no match prints nothing
        // and two give ": a, b". The condition below has to stay the same as the counting loop's,
        // or the ids stop fitting the counts.
        const char* separator = ": ";
        for (const CheckRow& row : kCheckTable) {
            const Outcome& o = s.outcomes[row.id];
            if (unmet_ones ? o.required_unmet : !o.required_unmet && fails_run(s.options, o.verdict)) {
                std::fprintf(out, "%s%s", separator, row.name);
                separator = ", ";
            }
        }
    };
    std::fprintf(out, "%d pass, %d fail", pass, fail);
    names(false);
    if (nonstrict > 0) std::fprintf(out, ", %d non-strict", nonstrict);
    if (unmet > 0) {
        std::fprintf(out, ", %d required but unsupported", unmet);
        names(true);
    }
    // The reason appears only when nothing failed: with a failure the status is critical and the
    // line names the failed checks instead.
    if (status == kNagiosUnknown) {
        std::fputs(" - inconclusive: ", out);
        plain(out, s.inconclusive_why);
    }
    double median = 0, through = 0;
    bool has_latency = value_of(s.outcomes[kLatencyConnect], "median_ms", &median);
    bool has_throughput = value_of(s.outcomes[kThroughputConnect], "through_mbps", &through);
    // One '|' opens the perfdata for both values, so it is written once and only when there is a
    // value to follow.
    if (has_latency || has_throughput) std::fputs(" |", out);
    if (has_latency) std::fprintf(out, " latency=%.2fms;;;", median);
    // Perfdata has no unit for a rate: bytes a second, without one.
    if (has_throughput) std::fprintf(out, " throughput=%.0f;;;", through * 1e6);
    std::fputc('\n', out);
}

void write_nagios_usage(const char* error, std::FILE* out) {
    std::fputs("SOCKS UNKNOWN - ", out);
    plain(out, error);
    std::fputc('\n', out);
}

}  // namespace check
