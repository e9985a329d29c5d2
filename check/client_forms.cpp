// What clients do that the RFCs' happy paths leave out: messages of every
// size, requests sent before the replies came or a byte at a time, names
// that do not resolve, and a SOCKS 4 client on the port.
#include <cstdio>
#include <cstring>

#include "check/checks.h"
#include "check/operator_texts.h"
#include "check/peers.h"
#include "check/report.h"
#include "check/session.h"
#include "check/steps.h"
#include "check/texts.h"
#include "platform/clock.h"

namespace check {
namespace {

// Runs parallel to kMessageSizeNames and to the five medians below. The loops and the format call
// count to 5 by hand, so a new size must change all of them together.
constexpr size_t kMessageSizes[] = {1, 1024, 4096, 16384, 65536};
constexpr const char* kMessageSizeNames[] = {"1-byte", "1 KiB", "4 KiB", "16 KiB", "64 KiB"};
// An even count, so the median is the mean of the 10th and 11th smallest times.
constexpr int kExchanges = 20;

// Expects ascending times and a count of at least 1, since a count of 0 would read before the
// array. For 20 times it averages sorted[9] and sorted[10], each converted to double first so that
// the half survives.
double median_of(int64_t* sorted, int count) {
    return count % 2 == 1 ? static_cast<double>(sorted[count / 2])
                          : (static_cast<double>(sorted[count / 2 - 1]) + static_cast<double>(sorted[count / 2])) / 2;
}

// One step of an insertion sort: the first `count` entries must already ascend, and the array
// needs room for one more. With {3, 7} and 5, the 7 moves to index 2 and 5 lands at index 1. Slots
// from `count` on are written before they are read, so the caller may leave the array
// uninitialised.
void insert_sorted(int64_t* times, int count, int64_t took) {
    int at = count;
    for (; at > 0 && times[at - 1] > took; --at) times[at] = times[at - 1];
    times[at] = took;
}

// A greeting offering method 0 and a CONNECT to the echo peer, in one buffer.
size_t greeting_and_connect(CheckState& s, uint8_t* out, size_t max) {
    const uint8_t methods[] = {kNoAuthentication};
    size_t greeting = build_greeting(methods, 1, out, max);
    if (greeting == 0) return 0;
    // The request starts right behind the greeting and gets only the space left, so the two lie
    // together and can go out in one send. A zero from either builder makes the whole result zero.
    size_t request = build_request(kCommandConnect, socks_address(s.tcp_peer4), out + greeting, max - greeting);
    return request == 0 ? 0 : greeting + request;
}

// The method reply and the CONNECT reply that follow a greeting and request
// sent before either came; false with the detail.
bool read_both_replies(CheckState& s, Session& session, char* detail, size_t size) {
    uint8_t method = 0;
    // The method reply is first on the stream, so it must be consumed before the CONNECT reply can
    // be parsed.
    if (read_method_reply(s, session, &method, "the greeting", detail, size) != Step::Done) return false;
    // The request is already on its way, so only method 0 works here: any other choice would need
    // an exchange ahead of the request.
    if (method != kNoAuthentication) {
        std::snprintf(detail, size, kFormsMethod, method);
        return false;
    }
    Reply reply;
    if (read_reply(s, session, &reply, "the CONNECT request", detail, size) != Step::Done) return false;
    if (reply.rep != 0) {
        std::snprintf(detail, size, "REP %u (%s)", reply.rep, rep_name(reply.rep));
        return false;
    }
    return true;
}

}  // namespace

// Times 20 echo round trips for each message size over one proxied connection, then compares the
// larger sizes with the one-byte median. A broken exchange or a byte count that does not add up
// fails the check, while a delay alone is only NonStrict.
void check_connect_message_latency(CheckState& s) {
    begin_check(s, kConnectMessageLatency);
    Scratch x;
    Reply reply;
    if (!connect_to(s, kConnectMessageLatency, x, socks_address(s.tcp_peer4), &reply)) return;
    if (reply.rep != 0) {
        finish_rep(s, kConnectMessageLatency, Verdict::Fail, reply, x.session);
        close_session(x.session);
        return;
    }
    Outcome& o = s.outcomes[kConnectMessageLatency];
    double medians[5] = {};
    uint64_t moved = 0;
    for (size_t k = 0; k < 5; ++k) {
        int64_t times[kExchanges];
        for (int i = 0; i < kExchanges; ++i) {
            // One message out and its echo back, timed whole: the time a request/response client waits.
            Transfer t;
            t.handle = x.session.handle;
            // A different pattern for each size, so that bytes left over from the previous size
            // show up as a mismatch.
            t.seed = static_cast<uint32_t>(100 + k);
            t.to_send = t.to_receive = kMessageSizes[k];
            int64_t start = platform::monotonic_microseconds();
            TransferEnd end = drive(s, t);
            int64_t took = platform::monotonic_microseconds() - start;
            // mismatch_at stays at UINT64_MAX while the echo matches, so a transfer that ran to
            // its end can still fail here.
            if (end != TransferEnd::Done || t.mismatch_at != UINT64_MAX) {
                transfer_detail(s, t, end, x.detail, sizeof x.detail);
                finish_check(s, kConnectMessageLatency, Verdict::Fail, kMessageBroke, kMessageSizes[k], i + 1,
                             x.detail);
                close_session(x.session);
                return;
            }
            moved += kMessageSizes[k];
            // `i` is also the number of times stored so far, which keeps the array sorted after
            // each exchange.
            insert_sorted(times, i, took);
        }
        // The clock counts microseconds; the reported values and the thresholds below are
        // milliseconds.
        medians[k] = median_of(times, kExchanges) / 1000.0;
        char key[24];
        std::snprintf(key, sizeof key, "median_ms_%zu", kMessageSizes[k]);
        add_value(o, key, medians[k]);
        std::snprintf(key, sizeof key, "p90_ms_%zu", kMessageSizes[k]);
        // Index 20 * 9 / 10 - 1 = 17 is the 18th smallest of 20 times, so two exchanges may be
        // slower than the reported value.
        add_value(o, key, static_cast<double>(times[kExchanges * 9 / 10 - 1]) / 1000.0);
    }
    // The total over all sizes, 20 * 87041 = 1740820 bytes when every exchange went through, is
    // checked once at the end because all of them share one connection.
    if (!through_peer(s, moved, x.detail, sizeof x.detail)) {
        finish_check(s, kConnectMessageLatency, Verdict::Fail, "%s", x.detail);
        close_session(x.session);
        return;
    }
    // A size that waits where one byte does not: the server holds a segment until the client's ACK.
    size_t slow = 0;
    // Starts at 1 because size 0 is the baseline, which also lets 0 mean that none was slow. With
    // medians of 0.3 ms for one byte and 40 ms for 4 KiB, `slow` becomes 2. With 25 ms for one
    // byte, the path itself is slow and no size is blamed. The first slow size ends the search.
    for (size_t k = 1; k < 5 && slow == 0; ++k) {
        if (medians[k] >= 20.0 && medians[0] < 2.0) slow = k;
    }
    char sizes[200];
    std::snprintf(sizes, sizeof sizes, kMessageMedians, medians[0], medians[1], medians[2], medians[3], medians[4]);
    if (slow != 0) {
        finish_check(s, kConnectMessageLatency, Verdict::NonStrict, kMessageWait, kMessageSizeNames[slow],
                     medians[slow], sizes);
    } else {
        finish_check(s, kConnectMessageLatency, Verdict::Pass, "%s", sizes);
    }
    close_session(x.session);
}

// Sends everything before reading anything, then expects both replies and the echo in order. Once
// connected, each failure is NonStrict and not Fail, unlike in the segmented check.
void check_request_pipelined(CheckState& s) {
    begin_check(s, kRequestPipelined);
    // With authentication, its messages would have to come between greeting and request, so the
    // two could not be sent back to back.
    if (s.server_wants_auth) {
        finish_check(s, kRequestPipelined, Verdict::Skipped, "%s", kFormsWantsAuth);
        return;
    }
    Scratch x;
    if (!connect_server(s, x.session, x.detail, sizeof x.detail)) {
        finish_check(s, kRequestPipelined, Verdict::Fail, "%s", x.detail);
        return;
    }
    // Greeting, request and the first data in one send, as optimistic clients do.
    uint8_t message[kMaxRequest + 3 + 64];
    size_t length = greeting_and_connect(s, message, sizeof message);
    // Offset 0 and seed 7 must match the seed of the transfer below, which checks the echo against
    // the same pattern.
    fill_pattern(0, 7, message + length, 64);
    Step sent = send_message(s, x.session, message, length + 64, x.detail, sizeof x.detail);
    if (sent != Step::Done || !read_both_replies(s, x.session, x.detail, sizeof x.detail)) {
        finish_check(s, kRequestPipelined, Verdict::NonStrict, kPipelinedLost, x.detail);
        close_session(x.session);
        return;
    }
    // Only to_receive is set: the 64 bytes left with the request, so this transfer just collects
    // their echo.
    Transfer t;
    t.handle = x.session.handle;
    t.seed = 7;
    t.to_receive = 64;
    TransferEnd end = drive(s, t);
    if (end != TransferEnd::Done || t.mismatch_at != UINT64_MAX) {
        transfer_detail(s, t, end, x.detail, sizeof x.detail);
        finish_check(s, kRequestPipelined, Verdict::NonStrict, kPipelinedDataLost, x.detail);
    } else if (!through_peer(s, 64, x.detail, sizeof x.detail)) {
        finish_check(s, kRequestPipelined, Verdict::NonStrict, "%s", x.detail);
    } else {
        finish_check(s, kRequestPipelined, Verdict::Pass, "%s", kPipelinedPass);
    }
    close_session(x.session);
}

// Sends the same greeting and request as the pipelined check, but in single bytes and without data
// behind them. For an IPv4 peer that is 3 + 10 = 13 bytes, so the pauses add up to about 65 ms.
void check_request_segmented(CheckState& s) {
    begin_check(s, kRequestSegmented);
    if (s.server_wants_auth) {
        finish_check(s, kRequestSegmented, Verdict::Skipped, "%s", kFormsWantsAuth);
        return;
    }
    Scratch x;
    if (!connect_server(s, x.session, x.detail, sizeof x.detail)) {
        finish_check(s, kRequestSegmented, Verdict::Fail, "%s", x.detail);
        return;
    }
    uint8_t message[kMaxRequest + 3];
    size_t length = greeting_and_connect(s, message, sizeof message);
    // A byte per segment (the socket sends at once), 5 ms apart: TCP is a stream.
    for (size_t i = 0; i < length; ++i) {
        Step sent = send_message(s, x.session, message + i, 1, x.detail, sizeof x.detail);
        if (sent != Step::Done) {
            // A send that fails here is the server's close or reset of the connection.
            if (sent == Step::Closed || sent == Step::Failed) {
                // `i` bytes had gone out before this one failed, so the text tells how far into
                // the message the server gave up.
                finish_check(s, kRequestSegmented, Verdict::Fail, kSegmentedClosed, i, length);
            } else {
                finish_check(s, kRequestSegmented, Verdict::Fail, kSegmentedSend, i, length, x.detail);
            }
            close_session(x.session);
            return;
        }
        // The pause keeps the bytes from being merged into one segment, which would defeat the
        // test.
        settle(s, 5, -1);
    }
    if (!read_both_replies(s, x.session, x.detail, sizeof x.detail)) {
        finish_check(s, kRequestSegmented, Verdict::Fail, "%s", x.detail);
    } else if (!echo_through(s, x.session.handle, 4096, 8, x.detail, sizeof x.detail)) {
        // Good replies are not enough: the echo shows that the server left its parser in step with
        // the stream and relays from the right byte.
        finish_check(s, kRequestSegmented, Verdict::Fail, kEchoShort, x.detail);
    } else if (!through_peer(s, 4096, x.detail, sizeof x.detail)) {
        finish_check(s, kRequestSegmented, Verdict::Fail, "%s", x.detail);
    } else {
        finish_check(s, kRequestSegmented, Verdict::Pass, kSegmentedPass, length);
    }
    close_session(x.session);
}

// Asks the server to connect to a name that cannot exist and accepts any assigned error code,
// since the standard ties no single code to a failed lookup.
void check_connect_unresolvable(CheckState& s) {
    begin_check(s, kConnectUnresolvable);
    if (!s.options.lookups) {
        finish_check(s, kConnectUnresolvable, Verdict::Skipped, "%s", kNoLookups);
        return;
    }
    // Reserved never to resolve; a name of its own each run keeps caches out of it.
    char name[64];
    // At most 11 + 10 + 8 = 29 characters, because the remainder has ten digits at most. That fits
    // both the buffer and the one-byte length of a SOCKS name.
    std::snprintf(name, sizeof name, "sockscheck-%lld.invalid",
                  static_cast<long long>(platform::monotonic_microseconds() % 1000000007));
    SocksAddress to;
    to.type = kAtypName;
    to.length = static_cast<uint8_t>(std::strlen(name));
    // Copied without the terminating NUL: the length byte alone delimits a name on the wire.
    std::memcpy(to.bytes, name, to.length);
    to.port = 80;
    Scratch x;
    if (!open_for(s, kConnectUnresolvable, x)) return;
    Reply reply;
    Step step = request(s, x.session, kCommandConnect, to, &reply, "the CONNECT request", x.detail, sizeof x.detail);
    char hex[200];
    hex_of(x.session, hex, sizeof hex);
    if (step != Step::Done) {
        finish_check(s, kConnectUnresolvable, Verdict::Fail, "%s", x.detail);
    } else if (reply.rep == 0) {
        finish_check(s, kConnectUnresolvable, Verdict::Fail, kUnresolvableGranted, name);
    } else if (reply.rep <= 8) {
        // Zero was handled above, so this branch sees 1 to 8, the assigned failure codes. Larger
        // codes fall through to Fail.
        add_value(s.outcomes[kConnectUnresolvable], "rep", reply.rep);
        finish_check(s, kConnectUnresolvable, Verdict::Pass, kUnresolvableRefused, name, reply.rep,
                     rep_name(reply.rep));
    } else {
        finish_rep(s, kConnectUnresolvable, Verdict::Fail, reply, x.session);
    }
    close_session(x.session);
}

// Every result is recorded as Info, because a SOCKS 5 server is free to close, refuse, serve or
// ignore a version 4 request. The branches only tell these apart.
void check_socks4_on_v5_port(CheckState& s) {
    begin_check(s, kSocks4OnV5Port);
    Scratch x;
    if (!connect_server(s, x.session, x.detail, sizeof x.detail)) {
        finish_check(s, kSocks4OnV5Port, Verdict::Info, "%s", x.detail);
        return;
    }
    // VN 4, CONNECT, the echo peer's port and address, an empty user ID.
    uint8_t request4[9] = {4, 1, 0, 0, 0, 0, 0, 0, 0};
    // The port is split high byte first, as the wire wants it: 1080 is 0x0438 and becomes 4, 56.
    // The address bytes are copied as they are stored.
    uint16_t port = s.tcp_peer4.port;
    request4[2] = static_cast<uint8_t>(port >> 8);
    request4[3] = static_cast<uint8_t>(port & 0xFF);
    std::memcpy(request4 + 4, s.tcp_peer4.address, 4);
    if (send_message(s, x.session, request4, sizeof request4, x.detail, sizeof x.detail) != Step::Done) {
        finish_check(s, kSocks4OnV5Port, Verdict::Info, "%s", x.detail);
        close_session(x.session);
        return;
    }
    Step end = await_close(s, x.session);
    char hex[200];
    hex_of(x.session, hex, sizeof hex);
    if (end == Step::Closed) {
        finish_check(s, kSocks4OnV5Port, Verdict::Info, "%s", kSocks4Closed);
    } else if (end == Step::Done && x.session.have >= 2 && x.session.buffer[0] == 0 && x.session.buffer[1] == 90) {
        // A version 4 reply starts with 0 and then 90 for granted. The two-byte minimum keeps the
        // test off unread buffer space, and it must precede the general Done branch, which would
        // swallow it.
        finish_check(s, kSocks4OnV5Port, Verdict::Info, kSocks4Granted, hex);
    } else if (end == Step::Done) {
        finish_check(s, kSocks4OnV5Port, Verdict::Info, kSocks4Answer, hex);
    } else {
        finish_check(s, kSocks4OnV5Port, Verdict::Info, kSocks4Silent, s.options.timeout_text);
    }
    close_session(x.session);
}

// Runs in two stages: the client first collects 64 echoed bytes and the peer's end, then sends
// 4096 bytes the other way. It passes only if the peer counts those bytes after its own shut.
void check_connect_half_close_remote(CheckState& s) {
    begin_check(s, kConnectHalfCloseRemote);
    if (s.tcp_peer4.family == 0) {
        finish_check(s, kConnectHalfCloseRemote, Verdict::Skipped, "%s", kNoIpv4Listen);
        return;
    }
    // The far end ends first this time: the peer shuts its side after the first echo.
    s.peer_shuts_after = 64;
    Scratch x;
    Reply reply;
    bool connected = connect_to(s, kConnectHalfCloseRemote, x, socks_address(s.tcp_peer4), &reply);
    if (!connected) {
        // The setting lives in the shared state, so each way out has to reset it, or the echo peer
        // would shut early in later checks too.
        s.peer_shuts_after = 0;
        return;
    }
    if (reply.rep != 0) {
        s.peer_shuts_after = 0;
        finish_rep(s, kConnectHalfCloseRemote, Verdict::Fail, reply, x.session);
        close_session(x.session);
        return;
    }
    Transfer first;
    first.handle = x.session.handle;
    first.seed = 9;
    first.to_send = first.to_receive = 64;
    // Makes the transfer wait for the end of the stream after the 64 bytes, so that Done covers
    // both the echo and the forwarded close.
    first.want_end = true;
    TransferEnd end = drive(s, first);
    s.peer_shuts_after = 0;
    const Accepted* peer = served_connection(s, 64);
    if (end != TransferEnd::Done || first.mismatch_at != UINT64_MAX || peer == nullptr || !peer->shut) {
        if (end == TransferEnd::Done && peer == nullptr) {
            // Called only for the detail it writes; the check has already failed, so its result is
            // not needed.
            through_peer(s, 64, x.detail, sizeof x.detail);
        } else if (end == TransferEnd::Stalled && first.received == 64) {
            // All 64 bytes came but the end did not: the server kept the peer's close to itself.
            std::snprintf(x.detail, sizeof x.detail, kRemoteEndLost, s.options.timeout_text);
        } else {
            transfer_detail(s, first, end, x.detail, sizeof x.detail);
        }
        finish_check(s, kConnectHalfCloseRemote, Verdict::Fail, "%s", x.detail);
        close_session(x.session);
        return;
    }
    // The client's direction stays open: what it sends now must still reach the peer.
    Transfer after;
    after.handle = x.session.handle;
    after.seed = 10;
    after.to_send = 4096;
    end = drive(s, after);
    // Bytes accepted by the local socket may still be in the server or be dropped there, so the
    // verdict waits for the peer's own count. It pumps in slices of at most 50 ms until the count
    // or the deadline is reached, and the round limit bounds the loop if pump returns early.
    int64_t deadline = platform::monotonic_milliseconds() + s.options.timeout_ms;
    for (int round = 0; round < 10000 && peer->after_shut < 4096; ++round) {
        int64_t left = deadline - platform::monotonic_milliseconds();
        if (left <= 0) break;
        pump(s, static_cast<int>(left < 50 ? left : 50));
    }
    if (peer->after_shut >= 4096) {
        finish_check(s, kConnectHalfCloseRemote, Verdict::Pass, "%s", kRemotePass);
    } else {
        finish_check(s, kConnectHalfCloseRemote, Verdict::Fail, kRemoteBoth,
                     static_cast<unsigned long long>(peer->after_shut));
    }
    close_session(x.session);
}

}  // namespace check
