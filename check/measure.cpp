// The measure group: CONNECT latency and throughput, for information.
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
void check_latency_connect(CheckState& s) {
    begin_check(s, kLatencyConnect);
    {
        int64_t times[20];
        int count = 0;
        char detail[kDetailSize] = {};
        for (int i = 0; i < 20; ++i) {
            Scratch x;
            if (open_session(s, x.session, x.detail, sizeof x.detail) != Opened::Ready) {
                std::memcpy(detail, x.detail, sizeof detail);
                close_session(x.session);
                break;
            }
            int64_t start = platform::monotonic_microseconds();
            Reply reply;
            Step step = request(s, x.session, kCommandConnect, socks_address(s.tcp_peer4), &reply,
                                "the CONNECT request", x.detail, sizeof x.detail);
            int64_t took = platform::monotonic_microseconds() - start;
            close_session(x.session);
            if (step != Step::Done || reply.rep != 0) {
                std::snprintf(detail, sizeof detail, "%s", step != Step::Done ? x.detail : rep_name(reply.rep));
                break;
            }
            // Insertion keeps them sorted for the median.
            int at = count++;
            for (; at > 0 && times[at - 1] > took; --at) times[at] = times[at - 1];
            times[at] = took;
        }
        if (count < 20) {
            finish_check(s, kLatencyConnect, Verdict::Fail, "CONNECT %d of 20: %s", count + 1, detail);
        } else {
            double median = (times[9] + times[10]) / 2000.0;
            finish_check(s, kLatencyConnect, Verdict::Info, kLatency, median, times[0] / 1000.0, times[19] / 1000.0);
        }
    }
}

void check_throughput_connect(CheckState& s) {
    begin_check(s, kThroughputConnect);
    // One way into the sink: a relay that moves one direction at a time is
    // measured too, where an echo each way could hold it up.
    double rates[2] = {0, 0};
    for (int way = 0; way < 2; ++way) {
        Scratch x;
        if (way == 0) {
            Reply reply;
            if (!connect_to(s, kThroughputConnect, x, socks_address(s.sink_at), &reply)) return;
            if (reply.rep != 0) {
                finish_rep(s, kThroughputConnect, Verdict::Fail, reply, x.session);
                close_session(x.session);
                return;
            }
        } else {
            platform::NetResult result;
            int error = 0;
            platform::Endpoint any;
            x.session.handle = platform::stream_connect(s.sink_at, any, s.options.timeout_ms, &result, &error);
            if (x.session.handle < 0) {
                finish_check(s, kThroughputConnect, Verdict::Fail, kLocalFailure, platform::error_text(error));
                return;
            }
        }
        Transfer t;
        t.handle = x.session.handle;
        t.seed = 7;
        t.to_send = kSinkBytes;
        t.want_extra = kEndMarkerLength;
        int64_t start = platform::monotonic_microseconds();
        TransferEnd end = drive(s, t);
        int64_t took = platform::monotonic_microseconds() - start;
        close_session(x.session);
        if (end != TransferEnd::Done || std::memcmp(t.extra, kSinkMarker, kEndMarkerLength) != 0) {
            char detail[kDetailSize];
            std::snprintf(detail, sizeof detail, kSinkShort, static_cast<unsigned long long>(t.sent),
                          static_cast<unsigned long long>(kSinkBytes), s.options.timeout_text);
            finish_check(s, kThroughputConnect, Verdict::Fail, "%s", detail);
            return;
        }
        rates[way] = static_cast<double>(kSinkBytes) / 1e6 / (static_cast<double>(took > 0 ? took : 1) / 1e6);
    }
    finish_check(s, kThroughputConnect, Verdict::Info, kThroughput, rates[0], rates[1]);
}

}  // namespace check
