// The timeout group (--slow): how long the server holds a client that never
// finishes its greeting. A server that never closes one can be pinned by
// anyone with enough connections.
#include <cstdio>

#include "check/checks.h"
#include "check/operator_texts.h"
#include "check/report.h"
#include "check/session.h"
#include "check/steps.h"
#include "platform/clock.h"

namespace check {
namespace {

// Sends `bytes` (none for a silent client) and waits up to --slow-limit for
// the server to close; the detail says when, or that it did not.
void hold_until_closed(CheckState& s, CheckId id, const uint8_t* bytes, size_t count) {
    begin_check(s, id);
    if (!s.options.slow) {
        finish_check(s, id, Verdict::Skipped, kNoSlow, s.options.slow_limit_s);
        return;
    }
    Scratch x;
    if (!connect_server(s, x.session, x.detail, sizeof x.detail)) {
        finish_check(s, id, Verdict::Info, "%s", x.detail);
        return;
    }
    if (count > 0 && send_message(s, x.session, bytes, count, x.detail, sizeof x.detail) != Step::Done) {
        finish_check(s, id, Verdict::Info, "%s", x.detail);
        close_session(x.session);
        return;
    }
    int64_t began = platform::monotonic_milliseconds();
    int64_t deadline = began + int64_t{s.options.slow_limit_s} * 1000;
    size_t answered = 0;
    for (int round = 0; round < 100000; ++round) {
        int64_t left = deadline - platform::monotonic_milliseconds();
        if (left <= 0) break;
        if (!settle(s, static_cast<int>(left), x.session.handle)) continue;
        uint8_t block[512];
        size_t moved = 0;
        int error = 0;
        platform::NetResult r = platform::stream_receive(x.session.handle, block, sizeof block, &moved, &error);
        if (r == platform::NetResult::Done) {
            answered += moved;
            continue;
        }
        if (r == platform::NetResult::WouldBlock) continue;
        double seconds = static_cast<double>(platform::monotonic_milliseconds() - began) / 1000.0;
        add_value(s.outcomes[id], "seconds", seconds);
        // A reset comes as Closed with its error set; only an orderly close leaves it 0.
        bool reset = r != platform::NetResult::Closed || error != 0;
        finish_check(s, id, Verdict::Info, reset ? kHeldThenReset : kHeldThenClosed, seconds, answered);
        close_session(x.session);
        return;
    }
    finish_check(s, id, Verdict::Info, kStillOpen, s.options.slow_limit_s, answered);
    close_session(x.session);
}

}  // namespace

void check_timeout_silent_client(CheckState& s) { hold_until_closed(s, kTimeoutSilentClient, nullptr, 0); }

void check_timeout_stalled_greeting(CheckState& s) {
    // Half a greeting: two methods announced, one given.
    const uint8_t half[] = {kVersion, 2, kNoAuthentication};
    hold_until_closed(s, kTimeoutStalledGreeting, half, sizeof half);
}

}  // namespace check
