/*
 * Writes the outcomes of a run in the Prometheus text format, either to an open stream or through
 * write_prometheus_file, which puts a finished file in place by renaming. Everything is read from
 * a const CheckState, so the checks have to be over and duration_ms set before. A series whose
 * value is not there is left out rather than written as zero.
 */
#include "check/prometheus.h"

#include <cstring>

#include "check/monitor_texts.h"
#include "check/report.h"
#include "check/table.h"
#include "common/version.h"
#include "platform/clock.h"

namespace check {
namespace {

// A label value: backslash, quote and line feed escaped.
void label(std::FILE* out, const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '"') {
            std::fprintf(out, "\\%c", *p);
        } else if (*p == '\n') {
            std::fputs("\\n", out);
        } else {
            std::fputc(*p, out);
        }
    }
}

// The format wants these lines ahead of the family's samples, so this is called before the first
// of them. Name and help are written unescaped and must not contain a line feed.
void family(std::FILE* out, const char* name, const char* type, const char* help) {
    std::fprintf(out, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

// Leaves *number untouched when the key is missing, so the result has to be tested before the
// value is used.
bool value_of(const Outcome& o, const char* key, double* number) {
    for (int i = 0; i < o.value_count; ++i) {
        if (std::strcmp(o.values[i].key, key) == 0) {
            *number = o.values[i].number;
            return true;
        }
    }
    return false;
}

bool ran(Verdict v) { return v != Verdict::Pending && v != Verdict::Skipped; }

}  // namespace

// A run that did not reach the server or timed out fails whatever its verdicts say. Otherwise
// fails_run decides with the run's options, and one failing outcome is enough.
bool probe_succeeded(const CheckState& s, bool reached, bool timed_out) {
    if (!reached || timed_out) return false;
    for (const Outcome& o : s.outcomes) {
        if (fails_run(s.options, o.verdict)) return false;
    }
    return true;
}

void write_prometheus(const CheckState& s, bool reached, bool timed_out, std::FILE* out) {
    family(out, "sockscheck_probe_success", "gauge", kHelpProbeSuccess);
    std::fprintf(out, "sockscheck_probe_success %d\n", probe_succeeded(s, reached, timed_out) ? 1 : 0);
    family(out, "sockscheck_probe_timed_out", "gauge", kHelpTimedOut);
    std::fprintf(out, "sockscheck_probe_timed_out %d\n", timed_out ? 1 : 0);
    family(out, "sockscheck_probe_duration_seconds", "gauge", kHelpDuration);
    std::fprintf(out, "sockscheck_probe_duration_seconds %.6f\n", static_cast<double>(s.duration_ms) / 1000.0);

    family(out, "sockscheck_check_success", "gauge", kHelpCheckSuccess);
    for (const CheckRow& row : kCheckTable) {
        Verdict v = s.outcomes[row.id].verdict;
        if (!ran(v)) continue;
        // Stricter than "does not fail the run": Unsupported, XFail and XPass give 0 even where
        // fails_run accepts them, and an accepted kind gives 0 when the options make it fail.
        bool good = (v == Verdict::Pass || v == Verdict::NonStrict || v == Verdict::Info) && !fails_run(s.options, v);
        std::fputs("sockscheck_check_success{check=\"", out);
        label(out, row.name);
        std::fputs("\",group=\"", out);
        label(out, row.group);
        std::fprintf(out, "\"} %d\n", good ? 1 : 0);
    }
    family(out, "sockscheck_check_verdict", "gauge", kHelpCheckVerdict);
    // Each check gets one series per verdict listed, 1 for the verdict it got and 0 for the
    // others. Skipped checks are included here, unlike in the success and duration families. A new
    // Verdict has to be added to this list, or its checks would show only zeros.
    static const Verdict kVerdicts[] = {Verdict::Pass, Verdict::Fail,      Verdict::Unsupported, Verdict::Skipped,
                                        Verdict::Info, Verdict::NonStrict, Verdict::XFail,       Verdict::XPass};
    for (const CheckRow& row : kCheckTable) {
        Verdict got = s.outcomes[row.id].verdict;
        if (got == Verdict::Pending) continue;
        for (Verdict v : kVerdicts) {
            std::fputs("sockscheck_check_verdict{check=\"", out);
            label(out, row.name);
            std::fprintf(out, "\",verdict=\"%s\"} %d\n", verdict_name(v), v == got ? 1 : 0);
        }
    }
    family(out, "sockscheck_check_duration_seconds", "gauge", kHelpCheckDuration);
    for (const CheckRow& row : kCheckTable) {
        const Outcome& o = s.outcomes[row.id];
        if (!ran(o.verdict)) continue;
        std::fputs("sockscheck_check_duration_seconds{check=\"", out);
        label(out, row.name);
        std::fprintf(out, "\"} %.6f\n", static_cast<double>(o.ms) / 1000.0);
    }

    const Outcome& latency = s.outcomes[kLatencyConnect];
    double median = 0, p90 = 0, max = 0, sum = 0, samples = 0;
    // All five values are needed, so the summary is complete or absent. They are kept in
    // milliseconds and written in seconds: a median of 12.5 becomes 0.012500.
    if (ran(latency.verdict) && value_of(latency, "median_ms", &median) && value_of(latency, "p90_ms", &p90) &&
        value_of(latency, "max_ms", &max) && value_of(latency, "sum_ms", &sum) &&
        value_of(latency, "samples", &samples)) {
        family(out, "sockscheck_connect_latency_seconds", "summary", kHelpLatency);
        std::fprintf(out, "sockscheck_connect_latency_seconds{quantile=\"0.5\"} %.6f\n", median / 1000.0);
        std::fprintf(out, "sockscheck_connect_latency_seconds{quantile=\"0.9\"} %.6f\n", p90 / 1000.0);
        std::fprintf(out, "sockscheck_connect_latency_seconds{quantile=\"1\"} %.6f\n", max / 1000.0);
        std::fprintf(out, "sockscheck_connect_latency_seconds_sum %.6f\n", sum / 1000.0);
        std::fprintf(out, "sockscheck_connect_latency_seconds_count %.0f\n", samples);
    }
    const Outcome& throughput = s.outcomes[kThroughputConnect];
    double through = 0;
    if (ran(throughput.verdict) && value_of(throughput, "through_mbps", &through)) {
        family(out, "sockscheck_throughput_bytes_per_second", "gauge", kHelpThroughput);
        std::fprintf(out, "sockscheck_throughput_bytes_per_second{direction=\"up\"} %.0f\n", through * 1e6);
    }
    family(out, "sockscheck_build_info", "gauge", kHelpBuildInfo);
    std::fputs("sockscheck_build_info{version=\"", out);
    label(out, kKitVersion);
    std::fputs("\"} 1\n", out);
}

// Writes beside the target and renames at the end, so a reader of `path` does not meet a
// half-written file and a failure leaves the previous one as it was. The temporary name is fixed,
// so two writers must not share a path.
bool write_prometheus_file(const CheckState& s, bool reached, bool timed_out, const char* path) {
    char temporary[4200];
    int n = std::snprintf(temporary, sizeof temporary, "%s.tmp", path);
    // snprintf returns the length it needed, without the zero, so a path of up to 4195 characters
    // fits with ".tmp".
    if (n < 0 || static_cast<size_t>(n) >= sizeof temporary) {
        std::fprintf(stderr, kOutputTooLong, path);
        return false;
    }
    std::FILE* out = std::fopen(temporary, "w");
    if (out == nullptr) {
        std::fprintf(stderr, kOutputUnwritable, temporary);
        return false;
    }
    write_prometheus(s, reached, timed_out, out);
    // Buffered output may fail only when it is flushed, so errors are looked for after that, and
    // once more at the close. fclose runs even after a failure, to release the stream.
    bool written = std::fflush(out) == 0 && !std::ferror(out);
    if (std::fclose(out) != 0) written = false;
    if (!written || std::rename(temporary, path) != 0) {
        std::remove(temporary);
        std::fprintf(stderr, kOutputUnwritable, path);
        return false;
    }
    return true;
}

}  // namespace check
