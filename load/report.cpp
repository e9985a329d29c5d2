/*
 * Turns the results of a run, held in a LoadState, into a text summary, a JSON object, a gnuplot
 * picture with its data file, and an exit status. The state is taken as const throughout, so the
 * public functions don't depend on being called in a certain order, but the counters and merged
 * histograms must be final by then. Times are kept in microseconds: the text and the plot data
 * show milliseconds, while the JSON keeps latencies in microseconds. Thresholds go through the
 * same measured_value and threshold_met in the summary, the JSON and the exit status, so the three
 * agree.
 */
#include "load/report.h"

#include <cstdio>
#include <cstring>

#include "common/socks_wire.h"
#include "common/version.h"
#include "load/options.h"
#include "load/schedule.h"
#include "load/texts.h"
#include "load/thresholds.h"
#include "platform/spawn.h"

namespace load {
namespace {

using ull = unsigned long long;

// Text for people, with three decimals: 1500 becomes "1.500 ms".
void ms_text(int64_t us, char* out, size_t size) {
    std::snprintf(out, size, "%.3f ms", static_cast<double>(us) / 1000);
}

const char* direction_word(Direction d) { return d == Direction::Up ? "up" : d == Direction::Down ? "down" : "both"; }

// Each cause below REP n as the summary says it and as the JSON names it.
struct CauseName {
    const char* text;
    // Used as a JSON key, so a change here breaks programs that read the results.
    const char* json;
};
// Indexed by cause number, so the rows must stay in the order of the cause constants. A row too
// few still compiles and leaves null pointers at the end.
constexpr CauseName kCauseNames[kCauseRep] = {
    {"refused", "refused"},
    {"reset", "reset"},
    {"closed", "closed"},
    {"time-out", "timeout"},
    {"no acceptable method", "no_method"},
    {"auth refused", "auth_refused"},
    {"bad reply", "bad_reply"},
    {"corrupted echo", "corrupted"},
    {"unreachable", "unreachable"},
    {"local: open files", "local_descriptors"},
    {"local: ports", "local_ports"},
    {"local: buffers", "local_buffers"},
    {"local: other", "local_other"},
};

void cause_name(int cause, bool json, char* out, size_t size) {
    // Causes from kCauseRep upwards carry the SOCKS reply code, which starts at 1. So kCauseRep
    // itself is "REP 1" and kCauseRep + 4 is "REP 5", or "rep_5" in JSON.
    if (cause >= kCauseRep) {
        std::snprintf(out, size, json ? "rep_%d" : "REP %d", cause - kCauseRep + 1);
    } else {
        std::snprintf(out, size, "%s", json ? kCauseNames[cause].json : kCauseNames[cause].text);
    }
}

// "REP 5", "time-out", ...; for JSON the same with underscores.
void cause_text(int cause, char* out, size_t size) { cause_name(cause, false, out, size); }
void json_cause(int cause, char* out, size_t size) { cause_name(cause, true, out, size); }

// Describes the load in a phrase for the title. UDP and hold modes are tested before the model
// because their load is described by other options, whatever the model says.
void model_text(const LoadState& s, char* out, size_t size) {
    const Options& o = s.options;
    if (o.mode == Mode::Udp) {
        std::snprintf(out, size, "%d associations, %.1f datagrams/s each", o.concurrency, o.rate);
    } else if (o.mode == Mode::Hold) {
        std::snprintf(out, size, "%llu sessions opened at %.1f/s, held %.1f s", static_cast<ull>(o.sessions), o.rate,
                      static_cast<double>(o.duration_us) / 1e6);
    } else if (o.model == Model::Closed) {
        std::snprintf(out, size, "closed model, %d in flight, %.1f s", o.concurrency,
                      static_cast<double>(o.duration_us) / 1e6);
    } else if (o.model == Model::Open) {
        std::snprintf(out, size, "open model, %.1f sessions/s, %.1f s", o.rate,
                      static_cast<double>(o.duration_us) / 1e6);
    } else {
        std::snprintf(out, size, "ramp %.1f to %.1f by %.1f sessions/s, %.1f s a step", o.ramp_from, o.ramp_to,
                      o.ramp_step, static_cast<double>(o.ramp_step_us) / 1e6);
    }
}

// Completed sessions per second of measured time, failures not counted: 5000 in 2500000 µs give
// 2000. A run with no measured time gives 0 instead of dividing by zero.
double achieved_rate(const LoadState& s) {
    return s.measured_us > 0 ? static_cast<double>(s.completed) / (static_cast<double>(s.measured_us) / 1e6) : 0;
}

// The target that stands beside the achieved rate. Hold mode opens its sessions at a set rate, so
// it is shown with one even under another model.
void asked_text(const LoadState& s, char* out, size_t size) {
    const Options& o = s.options;
    if (o.model == Model::Open || o.mode == Mode::Hold) {
        std::snprintf(out, size, "%.1f/s", o.rate);
    } else if (o.model == Model::Ramp) {
        std::snprintf(out, size, "%.1f/s at the top", o.ramp_to);
    } else {
        std::snprintf(out, size, "as fast as %d in flight allow", o.concurrency);
    }
}

// The local limit that a cause stands for, said as this machine's.
void local_note(const LoadState& s, int cause, char* out, size_t size) {
    char address[64];
    const Options& o = s.options;
    switch (cause) {
    case kCauseLocalPorts:
        // Names the address whose ports ran out: the first source address if any were given,
        // otherwise the listen address.
        if (o.source_count > 0) {
            platform::address_text(o.sources[0], address, sizeof address);
        } else {
            platform::address_text(s.listen, address, sizeof address);
        }
        std::snprintf(out, size, kLocalPorts, address);
        return;
    case kCauseLocalDescriptors:
        std::snprintf(out, size, kLocalDescriptors, static_cast<ull>(s.descriptor_limit));
        return;
    case kCauseLocalMemory: std::snprintf(out, size, "%s", kLocalMemory); return;
    default: std::snprintf(out, size, "%s", kLocalOther); return;
    }
}

// Phases without samples are left out of the table and the JSON, as their percentiles would mean
// nothing.
bool phase_shown(const LoadState& s, int p) { return s.totals[p].total > 0; }

void print_histogram(const HistogramCopy& h) {
    if (h.total == 0) return;
    // Rows by powers of two of µs, from the first one with samples to the last.
    uint64_t rows[32] = {};
    // A bucket goes as a whole into the row of its lowest value. Row r covers 2^r up to, but not
    // including, 2^(r + 1): 1500 µs falls in row 10, from 1024 to 2048. Row 0 also takes 0, and
    // row 31 takes everything above its start.
    for (int i = 0; i < kBucketCount; ++i) {
        if (h.counts[i] == 0) continue;
        int64_t v = bucket_lowest(i);
        int row = 0;
        while (row < 31 && (int64_t{1} << (row + 1)) <= v) ++row;
        rows[row] += h.counts[i];
    }
    // Trims empty rows at both ends but keeps those in between, so a gap in the distribution stays
    // visible.
    int first = 0, last = 31;
    while (first < 31 && rows[first] == 0) ++first;
    while (last > first && rows[last] == 0) --last;
    uint64_t most = 0;
    for (int r = first; r <= last; ++r) most = rows[r] > most ? rows[r] : most;
    std::fputs(kHistogramHead, stdout);
    for (int r = first; r <= last; ++r) {
        char low[32], high[32], bar[48];
        ms_text(r == 0 ? 0 : int64_t{1} << r, low, sizeof low);
        ms_text(int64_t{1} << (r + 1), high, sizeof high);
        // Bars are scaled so that the fullest row is 40 wide, which fits bar with its end mark.
        // With 200 in the fullest row, 50 samples draw 10 marks; 3 samples round down to 0 and are
        // raised to 1, so a rare slow case still shows.
        int width = static_cast<int>(rows[r] * 40 / (most ? most : 1));
        if (rows[r] > 0 && width == 0) width = 1;
        std::memset(bar, '#', static_cast<size_t>(width));
        bar[width] = '\0';
        std::printf(kHistogramRow, low, high, static_cast<ull>(rows[r]), bar);
    }
}

void json_string(const char* text) {
    std::putchar('"');
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            std::printf("\\%c", *p);
        } else if (*p < 0x20 || *p >= 0x7f) {
            std::printf("\\u%04x", *p);
        } else {
            std::putchar(*p);
        }
    }
    std::putchar('"');
}

// Writes the member without a comma on either side; the caller puts those in. Latencies are whole
// microseconds.
void json_phases(const LoadState& s) {
    std::printf("\"phases\":{");
    bool first = true;
    for (int p = 0; p < kTimedPhases; ++p) {
        if (!phase_shown(s, p)) continue;
        const HistogramCopy& h = s.totals[p];
        std::printf("%s\"%s\":{\"count\":%llu,\"p50\":%lld,\"p90\":%lld,\"p99\":%lld,\"p999\":%lld,\"max\":%lld}",
                    first ? "" : ",", phase_name(p), static_cast<ull>(h.total),
                    static_cast<long long>(percentile(h, 50)), static_cast<long long>(percentile(h, 90)),
                    static_cast<long long>(percentile(h, 99)), static_cast<long long>(percentile(h, 99.9)),
                    static_cast<long long>(h.max));
        first = false;
    }
    std::printf("}");
}

// The fixed fields come first, so each phase can start with a comma without checking whether it is
// the first.
void json_histograms(const LoadState& s) {
    std::printf("\"histograms\":{\"unit\":\"us\",\"significant_digits\":3,\"lowest\":1,\"highest\":%lld",
                static_cast<long long>(kHistogramMax));
    for (int p = 0; p < kTimedPhases; ++p) {
        if (!phase_shown(s, p)) continue;
        // Each bucket as [lowest value, highest value, count]; the same
        // layout on every machine, so that runs add bucket by bucket.
        std::printf(",\"%s\":[", phase_name(p));
        bool first = true;
        for (int i = 0; i < kBucketCount; ++i) {
            // Empty buckets are skipped to keep the output short; a reader has to take a missing
            // bucket as 0.
            if (s.totals[p].counts[i] == 0) continue;
            std::printf("%s[%lld,%lld,%llu]", first ? "" : ",", static_cast<long long>(bucket_lowest(i)),
                        static_cast<long long>(bucket_highest(i)), static_cast<ull>(s.totals[p].counts[i]));
            first = false;
        }
        std::printf("]");
    }
    std::printf("}");
}

// The plot's data: a line per second, or per ramp step.
bool write_data(const LoadState& s, const char* path) {
    char text[128];
    std::FILE* f = std::fopen(path, "w");
    if (!f) return false;
    if (s.options.model == Model::Ramp) {
        // gnuplot takes lines that start with # as comments, so the heading doesn't disturb the
        // plot.
        std::fputs("# asked_rate achieved_rate p50_ms p99_ms\n", f);
        for (int i = 0; i < s.step_count; ++i) {
            const RampStep& r = s.steps[i];
            std::snprintf(text, sizeof text, "%.1f %.1f %.3f %.3f\n", r.asked, r.achieved,
                          static_cast<double>(r.p50) / 1000, static_cast<double>(r.p99) / 1000);
            std::fputs(text, f);
        }
    } else {
        std::fputs("# elapsed_s sessions_per_s p50_ms p90_ms p99_ms\n", f);
        for (int i = 0; i < s.second_count; ++i) {
            const SecondSample& x = s.seconds[i];
            std::snprintf(text, sizeof text, "%.1f %.1f %.3f %.3f %.3f\n", x.elapsed, x.rate,
                          static_cast<double>(x.p50) / 1000, static_cast<double>(x.p90) / 1000,
                          static_cast<double>(x.p99) / 1000);
            std::fputs(text, f);
        }
    }
    // Buffered text may reach the disk as late as fclose, so a full disk can show up here; its
    // result decides success.
    return std::fclose(f) == 0;
}

}  // namespace

// Writes the report for people to standard output. The format strings are constants from
// elsewhere, so the number, order and types of the arguments here must be kept in step with them.
void print_summary(const LoadState& s) {
    const Options& o = s.options;
    char model[160];
    model_text(s, model, sizeof model);
    std::printf(kTitle, kKitVersion, mode_name(o.mode), o.direct ? kDirectTo : kThrough, s.server_text, model,
                s.threads, s.threads == 1 ? "" : "s");
    std::printf(kSessionsLine, static_cast<ull>(s.started_sessions), static_cast<ull>(s.completed),
                static_cast<ull>(s.failed));
    if (o.mode == Mode::Hold) std::printf(kHeldLine, static_cast<ull>(s.held));
    if (s.failed > 0) {
        std::fputs(kFailedHead, stdout);
        const char* separator = "";
        // Remembers which local causes occurred. A cause can fail in several phases and is listed
        // once for each, but its explanation should come once, after the list.
        bool local[kCauseCount] = {};
        for (int cause = 0; cause < kCauseCount; ++cause) {
            for (int phase = 0; phase < kPhaseCount; ++phase) {
                if (s.failures[cause][phase] == 0) continue;
                char name[32];
                cause_text(cause, name, sizeof name);
                std::printf(kFailedItem, separator, static_cast<ull>(s.failures[cause][phase]), name,
                            phase_name(phase));
                separator = ", ";
                // Causes from kCauseRep on are replies from the proxy, so they get no note about
                // this machine.
                if (cause >= kFirstLocalCause && cause < kCauseRep) local[cause] = true;
            }
        }
        std::putchar('\n');
        for (int cause = kFirstLocalCause; cause < kCauseRep; ++cause) {
            if (!local[cause]) continue;
            char note[160];
            local_note(s, cause, note, sizeof note);
            std::printf(kLocalNote, note);
        }
    }
    char asked[64];
    asked_text(s, asked, sizeof asked);
    // A ramp has no single asked rate to compare with; its step table below shows the rates
    // instead.
    if (o.model != Model::Ramp) std::printf(kRateLine, achieved_rate(s), asked);
    // The line is left open here so that stream mode can add its direction before the newline.
    std::printf(kBytesLine, static_cast<ull>(s.bytes_sent), static_cast<ull>(s.bytes_received));
    if (o.mode == Mode::Stream) std::printf(" (%s)", direction_word(o.direction));
    std::putchar('\n');
    if (o.mode == Mode::Stream) {
        double seconds = static_cast<double>(s.measured_us) / 1e6;
        // Both directions together, in millions of bytes per second: 500000000 bytes in 2.5 s give
        // 200. The three figures after it are printed as they stand in the state.
        std::printf(kStreamLine, seconds > 0 ? static_cast<double>(s.bytes_sent + s.bytes_received) / seconds / 1e6 : 0,
                    s.stream_min, s.stream_median, s.stream_max);
    }
    if (o.mode == Mode::Udp) {
        // Duplicates can make more datagrams arrive than were sent, and the unsigned difference
        // would then wrap to a huge number, so the loss stops at 0. With 1000 sent and 990 back,
        // 10 are lost, or 1.0 %.
        uint64_t lost = s.datagrams_sent > s.datagrams_received ? s.datagrams_sent - s.datagrams_received : 0;
        std::printf(kUdpLine, static_cast<ull>(s.datagrams_sent), static_cast<ull>(s.datagrams_received),
                    static_cast<ull>(lost),
                    s.datagrams_sent ? 100.0 * static_cast<double>(lost) / static_cast<double>(s.datagrams_sent) : 0.0,
                    static_cast<ull>(s.datagrams_reordered), static_cast<ull>(s.datagrams_bad));
    }
    std::printf(kPhaseHead, "phase", "p50", "p90", "p99", "p99.9", "max", "count");
    for (int p = 0; p < kTimedPhases; ++p) {
        if (!phase_shown(s, p)) continue;
        const HistogramCopy& h = s.totals[p];
        char v[5][32];
        // One buffer per column, because the five texts must all exist together when the row is
        // printed.
        ms_text(percentile(h, 50), v[0], sizeof v[0]);
        ms_text(percentile(h, 90), v[1], sizeof v[1]);
        ms_text(percentile(h, 99), v[2], sizeof v[2]);
        ms_text(percentile(h, 99.9), v[3], sizeof v[3]);
        ms_text(h.max, v[4], sizeof v[4]);
        std::printf(kPhaseRow, phase_name(p), v[0], v[1], v[2], v[3], v[4], static_cast<ull>(h.total));
    }
    if (o.model == Model::Ramp) {
        std::printf(kStepHead, "asked/s", "achieved/s", "completed", "failed", "errors", "p50", "p99", "");
        for (int i = 0; i < s.step_count; ++i) {
            const RampStep& r = s.steps[i];
            char p50[32], p99[32];
            ms_text(r.p50, p50, sizeof p50);
            ms_text(r.p99, p99, sizeof p99);
            uint64_t all = r.completed + r.failed;
            // The share of failed sessions in percent: 3 failed and 197 completed give 1.5. A step
            // in which nothing finished shows 0.
            std::printf(kStepRow, r.asked, r.achieved, static_cast<ull>(r.completed), static_cast<ull>(r.failed),
                        all ? 100.0 * static_cast<double>(r.failed) / static_cast<double>(all) : 0.0, p50, p99,
                        r.held ? "held" : "did not hold");
        }
        // A capacity of 0 means there is no rate to report, and a different message is printed.
        if (s.capacity > 0) {
            std::printf(kCapacity, s.capacity);
        } else {
            std::fputs(kNoCapacity, stdout);
        }
    }
    print_histogram(s.totals[kPhaseSession]);
    // busiest is a fraction, multiplied by 100 for the text. Above 0.9 the worker that produces
    // the load may itself be what holds the rate down, so the reader is warned.
    if (s.busiest > 0.9) std::printf(kBoundNote, s.busiest_worker, s.busiest * 100);
    if (s.interrupted) std::printf(kInterrupted, static_cast<double>(s.measured_us) / 1e6);
    for (int i = 0; i < o.threshold_count; ++i) {
        const Threshold& t = o.thresholds[i];
        double v = measured_value(s, t);
        char shown[48];
        measured_text(t, v, shown, sizeof shown);
        std::printf(kThresholdLine, t.text, threshold_met(t, v) ? "met" : "not met", shown);
    }
    if (s.completed == 0) std::printf("%s\n", kNothingCompleted);
    // Sessions can complete although no datagram came back. decide_status fails such a run, and
    // this line says why.
    if (o.mode == Mode::Udp && s.completed > 0 && s.datagrams_received == 0) std::printf("%s\n", kNoDatagramBack);
}

// Writes one JSON object piece by piece, so each part depends on where the one before it left its
// comma and brackets. A null error leaves out that member; the rest is written either way. Free
// text such as the command line has to go through json_string, while fixed words are printed
// directly.
void print_json(const LoadState& s, const char* error) {
    const Options& o = s.options;
    std::printf("{\"version\":");
    json_string(kKitVersion);
    std::printf(",\"started\":");
    json_string(s.started);
    std::printf(",\"parameters\":{\"command_line\":");
    json_string(o.command_line);
    std::printf(",\"mode\":\"%s\",\"model\":\"%s\",\"server\":", mode_name(o.mode),
                o.model == Model::Closed ? "closed"
                : o.model == Model::Open ? "open"
                                         : "ramp");
    json_string(s.server_text);
    std::printf(
        ",\"direct\":%s,\"concurrency\":%d,\"rate\":%.3f,\"duration_s\":%.3f,\"warmup_s\":%.3f,"
        "\"sessions\":%llu,\"bytes\":%llu,\"direction\":\"%s\",\"threads\":%d,\"timeout_s\":%.3f}",
        o.direct ? "true" : "false", o.concurrency, o.rate, static_cast<double>(o.duration_us) / 1e6,
        static_cast<double>(o.warmup_us) / 1e6, static_cast<ull>(o.sessions), static_cast<ull>(o.bytes),
        direction_word(o.direction), s.threads, static_cast<double>(o.timeout_us) / 1e6);
    if (error) {
        std::printf(",\"error\":");
        json_string(error);
    }
    // For a ramp, the rate that counts as asked is the top of the ramp.
    double asked = o.model == Model::Ramp ? o.ramp_to : o.rate;
    std::printf(",\"rate\":%.3f,\"asked_rate\":", achieved_rate(s));
    // The closed model has no target rate, which null says more clearly than 0. Hold mode does
    // have one, so it is excepted.
    if (o.model == Model::Closed && o.mode != Mode::Hold) {
        std::printf("null");
    } else {
        std::printf("%.3f", asked);
    }
    // Leaves the "failed" object open after its total; the loop adds a member per cause, each an
    // object of counts by phase, and the brace printed after the loop closes it.
    std::printf(",\"started_sessions\":%llu,\"completed\":%llu,\"failed\":{\"total\":%llu",
                static_cast<ull>(s.started_sessions), static_cast<ull>(s.completed), static_cast<ull>(s.failed));
    for (int cause = 0; cause < kCauseCount; ++cause) {
        bool any = false;
        // Looks through the phases first, so that a cause with no failures adds no empty object.
        for (int phase = 0; phase < kPhaseCount; ++phase) any = any || s.failures[cause][phase] > 0;
        if (!any) continue;
        char name[32];
        json_cause(cause, name, sizeof name);
        std::printf(",\"%s\":{", name);
        bool first = true;
        for (int phase = 0; phase < kPhaseCount; ++phase) {
            if (s.failures[cause][phase] == 0) continue;
            std::printf("%s\"%s\":%llu", first ? "" : ",", phase_name(phase),
                        static_cast<ull>(s.failures[cause][phase]));
            first = false;
        }
        std::printf("}");
    }
    std::printf("},\"held\":%llu,\"bytes_sent\":%llu,\"bytes_received\":%llu", static_cast<ull>(s.held),
                static_cast<ull>(s.bytes_sent), static_cast<ull>(s.bytes_received));
    if (o.mode == Mode::Udp) {
        std::printf(",\"datagrams\":{\"sent\":%llu,\"received\":%llu,\"reordered\":%llu,\"bad\":%llu}",
                    static_cast<ull>(s.datagrams_sent), static_cast<ull>(s.datagrams_received),
                    static_cast<ull>(s.datagrams_reordered), static_cast<ull>(s.datagrams_bad));
    }
    if (o.mode == Mode::Stream) {
        std::printf(",\"stream_mbps\":{\"min\":%.3f,\"median\":%.3f,\"max\":%.3f}", s.stream_min, s.stream_median,
                    s.stream_max);
    }
    // Ends with a comma because json_phases starts straight with its own name.
    std::printf(",\"generator_busy\":%.3f,\"interrupted\":%s,", s.busiest, s.interrupted ? "true" : "false");
    json_phases(s);
    std::printf(",");
    json_histograms(s);
    std::printf(",\"seconds\":[");
    // The index serves as the comma test here, since no entry is skipped, unlike in the phase
    // loops.
    for (int i = 0; i < s.second_count; ++i) {
        const SecondSample& x = s.seconds[i];
        std::printf(
            "%s{\"elapsed\":%.3f,\"rate\":%.1f,\"in_flight\":%llu,\"errors\":%llu,\"p50\":%lld,\"p90\":%lld,"
            "\"p99\":%lld}",
            i ? "," : "", x.elapsed, x.rate, static_cast<ull>(x.in_flight), static_cast<ull>(x.errors),
            static_cast<long long>(x.p50), static_cast<long long>(x.p90), static_cast<long long>(x.p99));
    }
    std::printf("],\"steps\":[");
    for (int i = 0; i < s.step_count; ++i) {
        const RampStep& r = s.steps[i];
        std::printf(
            "%s{\"asked_rate\":%.3f,\"rate\":%.3f,\"completed\":%llu,\"failed\":%llu,\"p50\":%lld,"
            "\"p99\":%lld,\"held\":%s}",
            i ? "," : "", r.asked, r.achieved, static_cast<ull>(r.completed), static_cast<ull>(r.failed),
            static_cast<long long>(r.p50), static_cast<long long>(r.p99), r.held ? "true" : "false");
    }
    std::printf("]");
    // The steps array is written for all models and is empty when there are no steps, but the
    // capacity appears for a ramp alone.
    if (o.model == Model::Ramp) std::printf(",\"capacity\":%.3f", s.capacity);
    std::printf(",\"thresholds\":[");
    for (int i = 0; i < o.threshold_count; ++i) {
        const Threshold& t = o.thresholds[i];
        double v = measured_value(s, t);
        std::printf("%s{\"threshold\":", i ? "," : "");
        json_string(t.text);
        // The comparison uses the unrounded value. A measured 99.9996 is printed as 100.000 and
        // can still miss a threshold of 100.
        std::printf(",\"measured\":%.3f,\"met\":%s}", v, threshold_met(t, v) ? "true" : "false");
    }
    std::printf("]}\n");
    // Output to a pipe or file is buffered, so the finished object is pushed out now and a waiting
    // reader gets it whole.
    std::fflush(stdout);
}

// Writes the data file, then has gnuplot draw it. On failure it prints the reason to standard
// error and returns false. The data file comes first and is not removed, so the numbers remain for
// plotting by hand if gnuplot is absent or fails.
bool write_plot(const LoadState& s) {
    const Options& o = s.options;
    char data[kTextSize + 8];
    size_t length = std::strlen(o.plot);
    // Derives the data file's name: "run.svg" gives "run.dat", while "run.png" keeps its ending
    // and gives "run.png.dat". A name that is nothing but ".svg" isn't cut, as that would leave no
    // base name.
    if (length > 4 && std::strcmp(o.plot + length - 4, ".svg") == 0) length -= 4;
    std::snprintf(data, sizeof data, "%.*s.dat", static_cast<int>(length), o.plot);
    if (!write_data(s, data)) {
        std::fprintf(stderr, kPlotFailed, o.plot, data, "the data file cannot be written");
        return false;
    }
    char gnuplot[512];
    if (!platform::find_program("gnuplot", gnuplot, sizeof gnuplot)) {
        std::fprintf(stderr, kNoGnuplot, o.plot, data);
        return false;
    }
    // The file names go to gnuplot as strings of its own, quoted.
    char quoted_plot[2 * kTextSize + 8], quoted_data[2 * kTextSize + 24];
    // Inside single quotes gnuplot reads two quotes as one, so each quote is doubled: it's becomes
    // it''s. The test n + 3 < size leaves room for a doubled quote and the end mark. Longer text
    // would be cut, which is why the target buffers are about twice the size of their sources.
    auto quote = [](const char* from, char* to, size_t size) {
        size_t n = 0;
        for (const char* p = from; *p && n + 3 < size; ++p) {
            if (*p == '\'') to[n++] = '\'';
            to[n++] = *p;
        }
        to[n] = '\0';
    };
    quote(o.plot, quoted_plot, sizeof quoted_plot);
    quote(data, quoted_data, sizeof quoted_data);
    char script[4096];
    char title[512];
    std::snprintf(title, sizeof title, "socksload %s mode %s %s", mode_name(o.mode),
                  o.direct ? "straight to" : "through", s.server_text);
    // The title has at most 511 characters, so even one made of quotes alone needs 1022 and fits.
    char quoted_title[1100];
    quote(title, quoted_title, sizeof quoted_title);
    if (o.model == Model::Ramp) {
        // Columns 3 and 4 of the ramp data are p50 and p99, drawn over the asked rate in column 1.
        // The empty file name in the second curve tells gnuplot to use the same file again.
        std::snprintf(script, sizeof script,
                      "set terminal svg size 900,540 dynamic\nset output '%s'\nset title '%s'\n"
                      "set xlabel 'offered rate (sessions/s)'\nset ylabel 'session latency (ms)'\nset grid\n"
                      "set key top left\nplot '%s' using 1:3 with linespoints title 'p50', "
                      "'' using 1:4 with linespoints title 'p99'\n",
                      quoted_plot, quoted_title, quoted_data);
    } else {
        // Here column 1 is the elapsed time and columns 3 to 5 are p50, p90 and p99; column 2, the
        // session rate, is not drawn. A column added to write_data must go at the end or these
        // numbers shift.
        std::snprintf(script, sizeof script,
                      "set terminal svg size 900,540 dynamic\nset output '%s'\nset title '%s'\n"
                      "set xlabel 'elapsed (s)'\nset ylabel 'session latency (ms)'\nset grid\nset key top left\n"
                      "plot '%s' using 1:3 with lines title 'p50', '' using 1:4 with lines title 'p90', "
                      "'' using 1:5 with lines title 'p99'\n",
                      quoted_plot, quoted_title, quoted_data);
    }
    // gnuplot gets no arguments; the script is handed to run_program as input, so no script file
    // is left behind.
    const char* argv[] = {gnuplot, nullptr};
    char output[1024];
    platform::SpawnResult r;
    // One byte of output is held back for the end mark that is set below before the text is
    // printed.
    platform::run_program(gnuplot, argv, script, std::strlen(script), output, sizeof output - 1, 30000, &r);
    // Not starting, running out of time and a status other than 0 all count as failure. What
    // gnuplot printed is passed on as the reason, or a fixed phrase if it printed nothing.
    if (!r.started || r.timed_out || r.status != 0) {
        output[r.output_size] = '\0';
        std::fprintf(stderr, kPlotFailed, o.plot, data, r.output_size ? output : "no status 0");
        return false;
    }
    return true;
}

// Decides whether the run counts as a success. Failed sessions alone don't fail it, and neither
// does an interruption: once something has completed, the thresholds decide.
ExitStatus decide_status(const LoadState& s) {
    if (s.completed == 0) return kExitFailed;
    // An association that carried nothing proves nothing.
    if (s.options.mode == Mode::Udp && s.datagrams_received == 0) return kExitFailed;
    // One missed threshold is enough to fail the run; with none set, this loop changes nothing.
    for (int i = 0; i < s.options.threshold_count; ++i) {
        const Threshold& t = s.options.thresholds[i];
        if (!threshold_met(t, measured_value(s, t))) return kExitFailed;
    }
    return kExitOk;
}

}  // namespace load
