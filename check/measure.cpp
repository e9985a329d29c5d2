// The measure group: CONNECT latency and throughput, for information.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "check/checks.h"
#include "check/peers.h"
#include "check/report.h"
#include "check/session.h"
#include "check/steps.h"
#include "check/texts.h"
#include "platform/clock.h"

namespace check {
// Measures the server in two ways and reports Info when the measuring worked, Fail when it did
// not. Latency is the time of 20 CONNECT requests in sequence, each on a fresh session. Throughput
// alternates transfers into the sink through the server with straight ones, so that the server's
// rate can be read beside the machine's own. Both keep raw microseconds until the end and add
// their figures to the outcome before finish_check settles it.
void check_latency_connect(CheckState& s) {
    begin_check(s, kLatencyConnect);
    {
        int64_t times[20];
        int count = 0;
        char detail[kDetailSize] = {};
        for (int i = 0; i < 20; ++i) {
            Scratch x;
            // The session is opened before the clock starts, so its setup does not count as
            // CONNECT time.
            if (open_session(s, x.session, x.detail, sizeof x.detail) != Opened::Ready) {
                // x lives for one round only, so the reason is copied out before the break; the
                // verdict after the loop still needs it.
                std::memcpy(detail, x.detail, sizeof detail);
                close_session(x.session);
                break;
            }
            int64_t start = platform::monotonic_microseconds();
            Reply reply;
            Step step = request(s, x.session, kCommandConnect, socks_address(s.tcp_peer4), &reply,
                                "the CONNECT request", x.detail, sizeof x.detail);
            // Read before close_session, so that the time for closing stays out of the sample.
            int64_t took = platform::monotonic_microseconds() - start;
            close_session(x.session);
            if (step != Step::Done || reply.rep != 0) {
                std::snprintf(detail, sizeof detail, "%s", step != Step::Done ? x.detail : rep_name(reply.rep));
                break;
            }
            // Insertion keeps them sorted for the median.
            int at = count++;
            // With 300 and 500 held, a new 400 moves the 500 up to index 2 and lands at index 1.
            // Equal times stay where they are.
            for (; at > 0 && times[at - 1] > took; --at) times[at] = times[at - 1];
            times[at] = took;
        }
        // count holds the successes, so the attempt that failed is one more: after 7 good ones the
        // text says 8 of 20.
        if (count < 20) {
            finish_check(s, kLatencyConnect, Verdict::Fail, "CONNECT %d of 20: %s", count + 1, detail);
        } else {
            // The p90 by nearest rank: the 18th of 20.
            double median = (times[9] + times[10]) / 2000.0, p90 = times[17] / 1000.0;
            // Microseconds over 1000 are milliseconds. The median divides by 2000 to average its
            // two middle times as well: 1200 and 1400 give 1.3 ms.
            double low = times[0] / 1000.0, high = times[19] / 1000.0;
            Outcome& o = s.outcomes[kLatencyConnect];
            add_value(o, "median_ms", median);
            add_value(o, "p90_ms", p90);
            add_value(o, "min_ms", low);
            add_value(o, "max_ms", high);
            add_value(o, "samples", 20);
            // A summary's sum beside its quantiles, for the monitoring formats.
            double sum = 0;
            for (int64_t t : times) sum += static_cast<double>(t);
            add_value(o, "sum_ms", sum / 1000.0);
            finish_check(s, kLatencyConnect, Verdict::Info, kLatency, median, p90, low, high);
        }
    }
}

namespace {

// An odd number, so that median_of has one middle value to take.
constexpr int kSamples = 3;

// One transfer of kSinkBytes into the sink, through the server or straight;
// its rate in MB/s, or 0 after the check's verdict.
double sample(CheckState& s, bool through) {
    Scratch x;
    if (through) {
        Reply reply;
        if (!connect_to(s, kThroughputConnect, x, socks_address(s.sink_at), &reply)) return 0;
        if (reply.rep != 0) {
            finish_rep(s, kThroughputConnect, Verdict::Fail, reply, x.session);
            close_session(x.session);
            return 0;
        }
    } else {
        platform::NetResult result;
        int error = 0;
        platform::Endpoint any;
        x.session.handle = platform::stream_connect(s.sink_at, any, s.options.timeout_ms, &result, &error);
        note_own(s, x.session.handle, &s.sink_at);
        if (x.session.handle < 0) {
            finish_check(s, kThroughputConnect, Verdict::Fail, kLocalFailure, platform::error_text(error));
            return 0;
        }
    }
    Transfer t;
    t.handle = x.session.handle;
    t.seed = 7;
    t.file = s.pattern_file;
    t.to_send = kSinkBytes;
    t.want_extra = kEndMarkerLength;
    // The clock starts after the connection stands, for both kinds of sample, so only the transfer
    // is compared.
    int64_t start = platform::monotonic_microseconds();
    TransferEnd end = drive(s, t);
    int64_t took = platform::monotonic_microseconds() - start;
    close_session(x.session);
    // Done alone is not enough: the extra bytes read back must be the sink's marker.
    if (end != TransferEnd::Done || std::memcmp(t.extra, kSinkMarker, kEndMarkerLength) != 0) {
        finish_check(s, kThroughputConnect, Verdict::Fail, kSinkShort, static_cast<unsigned long long>(t.sent),
                     static_cast<unsigned long long>(kSinkBytes), s.options.timeout_text);
        return 0;
    }
    // Bytes per microsecond are MB/s: 50,000,000 bytes in 500,000 microseconds give 100. A time of
    // 0 counts as 1, which avoids a division by zero.
    return static_cast<double>(kSinkBytes) / static_cast<double>(took > 0 ? took : 1);
}

// Sorts the caller's array in place, so the order of the samples is lost; of three values it
// returns index 1.
double median_of(double* v) {
    std::sort(v, v + kSamples);
    return v[kSamples / 2];
}

}  // namespace

void check_throughput_connect(CheckState& s) {
    begin_check(s, kThroughputConnect);
    // One way into the sink: a relay that moves one direction at a time is
    // measured too, where an echo each way could hold it up. The samples
    // alternate, so that a busy moment of the machine's weighs on both.
    double through[kSamples], straight[kSamples];
    for (int i = 0; i < kSamples; ++i) {
        // A 0 means the verdict is already given, so nothing more is reported here. If the sample
        // through the server fails, the straight one is not run.
        if ((through[i] = sample(s, true)) == 0 || (straight[i] = sample(s, false)) == 0) return;
    }
    int served = 0;
    // Connections marked own are left out, so a straight transfer cannot stand in for one that
    // came through the server.
    for (int i = 0; i < s.accepted_count; ++i) served += !s.accepted[i].own && s.accepted[i].echoed >= kSinkBytes;
    if (served < kSamples) {
        finish_check(s, kThroughputConnect, Verdict::Fail, "%s", kThroughputNotThrough);
        return;
    }
    double low = *std::min_element(through, through + kSamples), high = *std::max_element(through, through + kSamples);
    double rate = median_of(through), direct = median_of(straight);
    // The range as a percentage of the median: rates of 80, 100 and 110 give 30.
    double spread = rate > 0 ? (high - low) / rate * 100 : 0;
    Outcome& o = s.outcomes[kThroughputConnect];
    add_value(o, "through_mbps", rate);
    add_value(o, "straight_mbps", direct);
    add_value(o, "spread_percent", spread);
    add_value(o, "bytes", static_cast<double>(kSinkBytes));
    add_value(o, "samples", kSamples);
    char detail[kDetailSize];
    int at = std::snprintf(detail, sizeof detail, kThroughput, rate, direct, spread);
    // The note is appended behind the first text, at its length, and only above 20 percent;
    // exactly 20 adds none.
    if (spread > 20 && at > 0) std::snprintf(detail + at, sizeof detail - static_cast<size_t>(at), kThroughputSpread);
    finish_check(s, kThroughputConnect, Verdict::Info, "%s", detail);
}

}  // namespace check
