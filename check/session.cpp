/*
 * Drives one connection to the server through the SOCKS v5 steps. open_session connects, greets
 * and authenticates; request then sends a command and reads its reply. Outgoing bytes pass through
 * send_message and replies through read_message, which asks a scanner after each receive how long
 * the message must be. Session carries the handle and the bytes of the latest read, which the next
 * read overwrites. A failed step does not close the connection: that is left to the caller,
 * through close_session.
 */
#include "check/session.h"

#include <cstdio>
#include <cstring>

#include "check/byte_log.h"
#include "check/peers.h"
#include "check/texts.h"
#include "platform/clock.h"

namespace check {
namespace {

// Reads a message as far as its scan asks, never past its end: what follows
// belongs to the next step.
template <typename Scanner>
Step read_message(CheckState& s, Session& session, Scanner scanner, const char* after, char* detail, size_t size,
                  Scan* scan) {
    session.have = 0;
    // One deadline covers the whole message, so a server that sends a byte at a time cannot
    // stretch the wait.
    int64_t deadline = platform::monotonic_milliseconds() + s.options.timeout_ms;
    char hex[200];
    // Each round scans again from the first byte, also when nothing new has come, so a scanner
    // must give the same answer for the same bytes and keep no position of its own.
    for (int round = 0; round < 100000; ++round) {
        *scan = scanner(session.buffer, session.have);
        if (scan->parse == Parse::Complete) return Step::Done;
        // NeedMore is honoured only if the size it asks for fits the buffer and exceeds what is
        // there. A scan that wants 2 bytes when 2 are held would otherwise lead to a receive of
        // zero bytes and no progress.
        if (scan->parse != Parse::NeedMore || scan->size > sizeof session.buffer || scan->size <= session.have) {
            hex_text(session.buffer, session.have, 24, hex, sizeof hex);
            std::snprintf(detail, size, kBadReply, after, hex);
            return Step::Bad;
        }
        int64_t left = deadline - platform::monotonic_milliseconds();
        if (left <= 0) {
            // Silence and a message that stops halfway are told apart: in the second case the
            // bytes that did come are put into the detail.
            if (session.have == 0) {
                std::snprintf(detail, size, kNoAnswerAfter, s.options.timeout_text, after);
            } else {
                hex_text(session.buffer, session.have, 24, hex, sizeof hex);
                char what[300];
                std::snprintf(what, sizeof what, "%s (got only %s)", after, hex);
                std::snprintf(detail, size, kNoAnswerAfter, s.options.timeout_text, what);
            }
            return Step::TimedOut;
        }
        bool ready = false;
        pump(s, static_cast<int>(left), session.handle, &ready);
        // pump can come back without this handle being ready, for instance after serving a peer.
        // The loop then goes round to test the deadline again.
        if (!ready) continue;
        size_t moved = 0;
        int error = 0;
        // Asks for the missing bytes only, not for what the buffer could hold. With a scan size of
        // 2 and 1 byte held, it asks for 1, and later data stays in the socket for the next read.
        platform::NetResult r = logged::stream_receive(s, session.handle, session.buffer + session.have,
                                                       scan->size - session.have, &moved, &error);
        if (r == platform::NetResult::Done) {
            session.have += moved;
        } else if (r == platform::NetResult::Closed) {
            if (session.have == 0) {
                std::snprintf(detail, size, kClosedAfter, after);
            } else {
                hex_text(session.buffer, session.have, 24, hex, sizeof hex);
                char what[300];
                std::snprintf(what, sizeof what, "%s (got only %s)", after, hex);
                std::snprintf(detail, size, kClosedAfter, what);
            }
            return Step::Closed;
        } else if (r != platform::NetResult::WouldBlock) {
            std::snprintf(detail, size, kReceiveFailed, after, platform::error_text(error));
            return Step::Failed;
        }
    }
    return Step::Failed;
}

}  // namespace

bool connect_server(CheckState& s, Session& session, char* detail, size_t size) {
    platform::NetResult result;
    int error = 0;
    platform::Endpoint any;
    session.handle = platform::stream_connect(s.server, any, s.options.timeout_ms, &result, &error);
    if (session.handle < 0) {
        // A time-out gets its own wording; the error text is used for the other failures.
        if (result == platform::NetResult::TimedOut) {
            std::snprintf(detail, size, kConnectFailed, "no answer within the time-out");
        } else {
            std::snprintf(detail, size, kConnectFailed, platform::error_text(error));
        }
        return false;
    }
    note_own(s, session.handle, &s.server);
    return true;
}

void close_session(Session& session) {
    platform::close_handle(session.handle);
    // The system may give the old handle number to another connection, so it must not stay here.
    // The buffer's contents remain, but have at 0 marks them as no message.
    session.handle = -1;
    session.have = 0;
}

Step send_message(CheckState& s, Session& session, const uint8_t* bytes, size_t count, char* detail, size_t size) {
    size_t done = 0;
    int64_t deadline = platform::monotonic_milliseconds() + s.options.timeout_ms;
    // A send may take only part of the bytes, so the loop goes on from done. A count of 0 is Done
    // at once, with nothing sent.
    for (int round = 0; round < 100000 && done < count; ++round) {
        size_t moved = 0;
        int error = 0;
        platform::NetResult r = logged::stream_send(s, session.handle, bytes + done, count - done, &moved, &error);
        if (r == platform::NetResult::Done) {
            done += moved;
            continue;
        }
        if (r != platform::NetResult::WouldBlock) {
            std::snprintf(detail, size, kLocalFailure, platform::error_text(error));
            return r == platform::NetResult::Closed ? Step::Closed : Step::Failed;
        }
        // The deadline is looked at only when the socket takes no more, so a send that keeps
        // moving is not cut off by it.
        if (platform::monotonic_milliseconds() >= deadline) {
            std::snprintf(detail, size, kNoAnswer, s.options.timeout_text);
            return Step::TimedOut;
        }
        // The peers are served between tries. If the server waits on one of them before it reads
        // on, standing still here could block both sides.
        pump(s, 10);
    }
    return done == count ? Step::Done : Step::Failed;
}

Step read_method_reply(CheckState& s, Session& session, uint8_t* method, const char* after, char* detail, size_t size) {
    Scan scan;
    // The lambda binds the output pointer, which leaves the bytes-and-count form that read_message
    // calls. The readers below do the same with their own scanners.
    return read_message(
        s, session, [&](const uint8_t* d, size_t n) { return scan_method_reply(d, n, method); }, after, detail, size,
        &scan);
}

Step read_auth_reply(CheckState& s, Session& session, uint8_t version, uint8_t* status, const char* after, char* detail,
                     size_t size) {
    Scan scan;
    return read_message(
        s, session, [&](const uint8_t* d, size_t n) { return scan_auth_reply(d, n, version, status); }, after, detail,
        size, &scan);
}

Step read_auth_reply_any(CheckState& s, Session& session, uint8_t* status, const char* after, char* detail,
                         size_t size) {
    Scan scan;
    return read_message(
        s, session,
        [&](const uint8_t* d, size_t n) {
            // Two bytes are asked for from the start and the first is not compared with anything,
            // so 05 00 and 01 00 both give status 0.
            if (n < 2) return Scan{Parse::NeedMore, 2};
            *status = d[1];
            return Scan{Parse::Complete, 2};
        },
        after, detail, size, &scan);
}

// Besides filling reply, a complete read stores its REP under the running check. add_value
// overwrites an existing key, so a check that reads two replies keeps the second. s.running must
// name the check by then; run_checks sets it before each row.
Step read_reply(CheckState& s, Session& session, Reply* reply, const char* after, char* detail, size_t size) {
    Scan scan;
    Step step = read_message(
        s, session, [&](const uint8_t* d, size_t n) { return scan_reply(d, n, reply); }, after, detail, size, &scan);
    // The last REP of a check is the one that its verdict rests on.
    if (step == Step::Done) add_value(s.outcomes[s.running], "rep", reply->rep);
    return step;
}

// Takes whatever comes, with no scanner. Done therefore means one receive brought bytes, which may
// be only part of what the server sends.
Step await_close(CheckState& s, Session& session) {
    int64_t deadline = platform::monotonic_milliseconds() + s.options.timeout_ms;
    session.have = 0;
    for (int round = 0; round < 100000; ++round) {
        int64_t left = deadline - platform::monotonic_milliseconds();
        if (left <= 0) return Step::TimedOut;
        bool ready = false;
        pump(s, static_cast<int>(left), session.handle, &ready);
        if (!ready) continue;
        size_t moved = 0;
        int error = 0;
        platform::NetResult r =
            logged::stream_receive(s, session.handle, session.buffer, sizeof session.buffer, &moved, &error);
        if (r == platform::NetResult::Done) {
            session.have = moved;
            return Step::Done;
        }
        // An error such as a reset ends the connection as surely as an orderly close, so both
        // count as Closed.
        if (r != platform::NetResult::WouldBlock) return Step::Closed;
    }
    return Step::TimedOut;
}

Opened open_session(CheckState& s, Session& session, char* detail, size_t size) {
    if (!connect_server(s, session, detail, size)) return Opened::Failed;
    uint8_t message[kMaxRequest];
    const uint8_t methods[] = {kNoAuthentication, kMethodUserPassword};
    // The count cuts the array, so the order matters: without a user only the first entry, no
    // authentication, is offered.
    size_t length = build_greeting(methods, s.options.user_given ? 2 : 1, message, sizeof message);
    if (send_message(s, session, message, length, detail, size) != Step::Done) return Opened::Failed;
    uint8_t method = 0;
    if (read_method_reply(s, session, &method, "the greeting", detail, size) != Step::Done) return Opened::Failed;
    if (method == kNoAuthentication) return Opened::Ready;
    // A refusal means that credentials are needed only if none were offered. With a user given,
    // the same answer goes on to the next test and is a failure.
    if (method == kMethodRefused && !s.options.user_given) {
        std::snprintf(detail, size, "%s", kNeedsAuth);
        return Opened::NeedsAuth;
    }
    // This also catches a server that picks user and password although the greeting did not offer
    // it: there would be nothing to send.
    if (method != kMethodUserPassword || !s.options.user_given) {
        std::snprintf(detail, size, kNeedsAuthMethod, method, method);
        return Opened::Failed;
    }
    uint8_t credentials[kMaxUserPassword];
    length =
        build_user_password(kUserPasswordVersion, s.options.user, s.options.password, credentials, sizeof credentials);
    // A length of 0 means the message could not be built. It is tested before sending, since
    // send_message would report 0 bytes as Done and the wait for an answer would then run out.
    if (length == 0) {
        std::snprintf(detail, size, kLocalFailure, kCannotBuild);
        return Opened::CheckerError;
    }
    if (send_message(s, session, credentials, length, detail, size) != Step::Done) return Opened::Failed;
    uint8_t status = 0;
    if (read_auth_reply(s, session, kUserPasswordVersion, &status, "the sub-negotiation", detail, size) != Step::Done) {
        return Opened::Failed;
    }
    // RFC 1929 makes 0 the only success. The reply's bytes are still in the session's buffer, so
    // the detail can show them as they came.
    if (status != 0) {
        char hex[16];
        hex_text(session.buffer, session.have, 4, hex, sizeof hex);
        std::snprintf(detail, size, kAuthRefused, hex);
        return Opened::Failed;
    }
    return Opened::Ready;
}

// Done says that a whole reply was read. reply->rep is recorded but not judged here, so the caller
// has to look at it. A request that does not fit is Failed before anything is sent.
Step request(CheckState& s, Session& session, uint8_t command, const SocksAddress& destination, Reply* reply,
             const char* what, char* detail, size_t size) {
    uint8_t message[kMaxRequest];
    size_t length = build_request(command, destination, message, sizeof message);
    if (length == 0) {
        std::snprintf(detail, size, kLocalFailure, "the request does not fit");
        return Step::Failed;
    }
    Step sent = send_message(s, session, message, length, detail, size);
    if (sent != Step::Done) return sent;
    return read_reply(s, session, reply, what, detail, size);
}

// A family other than 6 is treated as IPv4, so the endpoint should have its family set. The length
// follows the type, 16 or 4 bytes, and the port is carried over unchanged.
SocksAddress socks_address(const platform::Endpoint& e) {
    SocksAddress a;
    a.type = e.family == 6 ? kAtypIpv6 : kAtypIpv4;
    a.length = e.family == 6 ? 16 : 4;
    std::memcpy(a.bytes, e.address, a.length);
    a.port = e.port;
    return a;
}

platform::Endpoint endpoint_of(const SocksAddress& a) {
    platform::Endpoint e;
    // An endpoint holds only an IP address. For another type, such as a domain name, the family
    // and address keep their defaults and just the port is carried over.
    if (a.type == kAtypIpv4 || a.type == kAtypIpv6) {
        e.family = a.type == kAtypIpv6 ? 6 : 4;
        std::memcpy(e.address, a.bytes, a.type == kAtypIpv6 ? 16 : 4);
    }
    e.port = a.port;
    return e;
}

void shown_address(const SocksAddress& a, char* out, size_t size) {
    // Types that endpoint_of cannot carry are printed straight from the SOCKS address, or their
    // text would be lost on the way.
    if (a.type == kAtypIpv4 || a.type == kAtypIpv6) {
        platform::endpoint_text(endpoint_of(a), out, size);
    } else {
        socks_address_text(a, out, size);
    }
}

}  // namespace check
