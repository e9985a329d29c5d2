// The method and auth groups: the method selection and RFC 1929.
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
namespace {

// Checks how the server selects a method and how it takes a user and password, in the RFC 1929
// form and in the kit's. The three password checks share sub_negotiate, which sorts what happened
// into a SubResult, and each check turns that result into its own verdict: the same answer can
// pass one and fail another. An accepted password counts only after connect_after has moved data
// through the same session. The method checks send a bare greeting, and check_method_none also
// records in the state whether the server was reached at all.
enum class SubResult { Answered, Refused255, OtherMethod, Broken, CheckerError };

// Offers method 2 alone and sends a sub-negotiation in `version`; the kit's
// form (version 5) takes an answer in any version.
SubResult sub_negotiate(CheckState& s, Scratch& x, uint8_t version, const char* password, uint8_t* status,
                        uint8_t* method) {
    // No path here closes the session. The caller does that, after it has taken the reply bytes it
    // wants to quote from x.session.
    if (!connect_server(s, x.session, x.detail, sizeof x.detail)) return SubResult::Broken;
    uint8_t message[kMaxUserPassword];
    const uint8_t methods[] = {kMethodUserPassword};
    size_t length = build_greeting(methods, 1, message, sizeof message);
    if (send_message(s, x.session, message, length, x.detail, sizeof x.detail) != Step::Done ||
        read_method_reply(s, x.session, method, "the greeting", x.detail, sizeof x.detail) != Step::Done) {
        return SubResult::Broken;
    }
    // A refusal is a valid answer to the offer, so it is told apart from a method that was never
    // offered. The caller prints *method in both cases.
    if (*method == kMethodRefused) return SubResult::Refused255;
    if (*method != kMethodUserPassword) return SubResult::OtherMethod;
    length = build_user_password(version, s.options.user, password, message, sizeof message);
    // A length of 0 means the message could not be built. That is the checker's own trouble, so
    // the callers report Skipped and do not blame the server.
    if (length == 0) {
        std::snprintf(x.detail, sizeof x.detail, kLocalFailure, kCannotBuild);
        return SubResult::CheckerError;
    }
    if (send_message(s, x.session, message, length, x.detail, sizeof x.detail) != Step::Done) return SubResult::Broken;
    // The RFC 1929 form passes its version on to the reader; any other version goes to the reader
    // that accepts whatever version comes back.
    Step answer = version == kUserPasswordVersion
                      ? read_auth_reply(s, x.session, version, status, "the sub-negotiation", x.detail, sizeof x.detail)
                      : read_auth_reply_any(s, x.session, status, "the sub-negotiation", x.detail, sizeof x.detail);
    return answer == Step::Done ? SubResult::Answered : SubResult::Broken;
}

// After an accepted sub-negotiation: a CONNECT to the echo peer and 4096
// bytes each way through it; false with the detail of what went wrong.
bool connect_after(CheckState& s, Scratch& x, char* why, size_t size) {
    Reply reply;
    // Runs on the session that has just been authenticated, with no new greeting. The callers pass
    // x.detail as why, so the reason ends up where their verdict reads it.
    if (request(s, x.session, kCommandConnect, socks_address(s.tcp_peer4), &reply, "the CONNECT request", why, size) !=
        Step::Done) {
        return false;
    }
    if (reply.rep != 0) {
        std::snprintf(why, size, "REP %u (%s)", reply.rep, rep_name(reply.rep));
        return false;
    }
    // Both tests must hold for the same 4096 bytes; through_peer is asked only once the echo has
    // succeeded.
    return echo_through(s, x.session.handle, 4096, 11, why, size) && through_peer(s, 4096, why, size);
}

}  // namespace

// A server that refuses method 2 is Unsupported, while one that picks a method not offered, breaks
// off or rejects the right password gets Fail. Without a user there is nothing to test, and no
// connection is made.
void check_auth_rfc1929(CheckState& s) {
    begin_check(s, kAuthRfc1929);
    if (!s.options.user_given) {
        finish_check(s, kAuthRfc1929, Verdict::Skipped, "%s", kNoUser);
        return;
    }
    Scratch x;
    uint8_t status = 0, method = 0;
    switch (sub_negotiate(s, x, kUserPasswordVersion, s.options.password, &status, &method)) {
    case SubResult::Broken: finish_check(s, kAuthRfc1929, Verdict::Fail, "%s", x.detail); break;
    case SubResult::CheckerError: finish_check(s, kAuthRfc1929, Verdict::Skipped, "%s", x.detail); break;
    case SubResult::Refused255: finish_check(s, kAuthRfc1929, Verdict::Unsupported, kNoMethod2, method); break;
    case SubResult::OtherMethod:
        finish_check(s, kAuthRfc1929, Verdict::Fail, kUnacceptableChose, method, method);
        break;
    case SubResult::Answered: {
        char hex[32];
        hex_of(x.session, hex, sizeof hex);
        if (status != 0) {
            finish_check(s, kAuthRfc1929, Verdict::Fail, kAuthStatus, hex);
            break;
        }
        // The password was accepted, but with no IPv4 peer nothing can be sent to prove it. The
        // result is therefore Skipped and not Pass.
        if (s.tcp_peer4.family == 0) {
            finish_check(s, kAuthRfc1929, Verdict::Skipped, "%s", kNoIpv4Listen);
        } else if (!connect_after(s, x, x.detail, sizeof x.detail)) {
            finish_check(s, kAuthRfc1929, Verdict::Fail, kAuthThenConnect, x.detail);
        } else {
            finish_check(s, kAuthRfc1929, Verdict::Pass, "%s", kAuthPass);
        }
        break;
    }
    }
    // Every case of the switch comes through here, so the session is closed after its bytes have
    // been quoted.
    close_session(x.session);
}

// Turns the usual reading round: status 0 is the failure, and Pass needs both a refusal and a
// connection that the server then closes.
void check_auth_wrong_password(CheckState& s) {
    begin_check(s, kAuthRfc1929WrongPassword);
    if (!s.options.user_given) {
        finish_check(s, kAuthRfc1929WrongPassword, Verdict::Skipped, "%s", kNoUser);
        return;
    }
    Scratch x;
    char wrong[kTextSize];
    size_t length = std::strlen(s.options.password);
    // The extra byte is the terminator, so the copy is a complete string before its last character
    // is changed.
    std::memcpy(wrong, s.options.password, length + 1);
    // The same length, one byte changed: no server may take it for the right one.
    wrong[length - 1] = wrong[length - 1] == 'x' ? 'y' : 'x';
    uint8_t status = 0, method = 0;
    const CheckId id = kAuthRfc1929WrongPassword;
    switch (sub_negotiate(s, x, kUserPasswordVersion, wrong, &status, &method)) {
    case SubResult::Broken: finish_check(s, id, Verdict::Fail, "%s", x.detail); break;
    case SubResult::CheckerError: finish_check(s, id, Verdict::Skipped, "%s", x.detail); break;
    case SubResult::Refused255: finish_check(s, id, Verdict::Unsupported, kNoMethod2, method); break;
    case SubResult::OtherMethod: finish_check(s, id, Verdict::Fail, kUnacceptableChose, method, method); break;
    case SubResult::Answered: {
        char hex[32];
        hex_of(x.session, hex, sizeof hex);
        if (status == 0) {
            finish_check(s, id, Verdict::Fail, "%s", kWrongAccepted);
            break;
        }
        // Bytes after the status are no failure to close: they are said, and
        // the close is awaited past them, within the one time-out.
        uint8_t after[64];
        size_t after_length = 0, after_total = 0;
        int64_t began = platform::monotonic_milliseconds();
        Step closed = Step::TimedOut;
        // The rounds are bounded as well as the time. If all of them bring bytes, closed is still
        // Done, and the check fails as it does for a connection left open.
        for (int round = 0; round < 1000; ++round) {
            closed = await_close(s, x.session);
            // Done means that bytes arrived in place of the close, so the wait goes on; a close, a
            // time-out or an error ends it.
            if (closed != Step::Done) break;
            // Only the first 64 bytes are kept for the text, while after_total counts on: batches
            // of 50 and 30 keep 64 and count 80.
            for (size_t i = 0; i < x.session.have && after_length < sizeof after; ++i) {
                after[after_length++] = x.session.buffer[i];
            }
            after_total += x.session.have;
            // Each batch of bytes lets the loop start another wait, so the time since began is
            // tested here. Otherwise a server that trickles bytes could stretch the check far past
            // its time-out.
            if (platform::monotonic_milliseconds() - began >= s.options.timeout_ms) {
                closed = Step::TimedOut;
                break;
            }
        }
        char extra[240] = "";
        if (after_total > 0) {
            char bytes[160];
            hex_text(after, after_length, 16, bytes, sizeof bytes);
            std::snprintf(extra, sizeof extra, kWrongThenBytes, after_total, bytes);
        }
        // The extra bytes appear in either text but do not change the verdict; only the close
        // decides it.
        if (closed == Step::Closed) {
            finish_check(s, id, Verdict::Pass, kWrongRefused, hex, extra);
        } else {
            finish_check(s, id, Verdict::Fail, kWrongOpen, hex, extra, s.options.timeout_text);
        }
        break;
    }
    }
    close_session(x.session);
}

// Repeats the RFC 1929 check with version 5 in the sub-negotiation. As this form is outside the
// RFC, a server that breaks off or answers with another status is Unsupported, not failed. Fail
// remains for a method not offered and for a CONNECT that does not work after acceptance.
void check_auth_kit_form(CheckState& s) {
    begin_check(s, kAuthKitForm);
    if (!s.options.user_given || !s.options.kit_auth) {
        // A missing user is named first, even if the kit's form was not asked for either.
        finish_check(s, kAuthKitForm, Verdict::Skipped, "%s", s.options.user_given ? kNoKitAuth : kNoUser);
        return;
    }
    Scratch x;
    uint8_t status = 0, method = 0;
    // The kit's server answers in the version it was sent: 5.
    switch (sub_negotiate(s, x, kVersion, s.options.password, &status, &method)) {
    case SubResult::Broken: {
        char hex[64];
        hex_of(x.session, hex, sizeof hex);
        // With no reply bytes to quote, the step's own detail is the reason; otherwise the bytes
        // are shown.
        if (x.session.have == 0) {
            finish_check(s, kAuthKitForm, Verdict::Unsupported, "%s", x.detail);
        } else {
            finish_check(s, kAuthKitForm, Verdict::Unsupported, kKitRefused, hex);
        }
        break;
    }
    case SubResult::CheckerError: finish_check(s, kAuthKitForm, Verdict::Skipped, "%s", x.detail); break;
    case SubResult::Refused255: finish_check(s, kAuthKitForm, Verdict::Unsupported, kNoMethod2, method); break;
    case SubResult::OtherMethod:
        finish_check(s, kAuthKitForm, Verdict::Fail, kUnacceptableChose, method, method);
        break;
    case SubResult::Answered: {
        // Accepted is what the status and a working CONNECT say, whatever the
        // reply's first byte: the kit's clients read no more of it.
        char hex[32];
        // Taken before connect_after reads from the same session, because the verdicts after it
        // still quote this reply.
        hex_of(x.session, hex, sizeof hex);
        if (status != 0) {
            finish_check(s, kAuthKitForm, Verdict::Unsupported, kKitRefused, hex);
        } else if (s.tcp_peer4.family == 0) {
            finish_check(s, kAuthKitForm, Verdict::Skipped, "%s", kNoIpv4Listen);
        } else if (!connect_after(s, x, x.detail, sizeof x.detail)) {
            finish_check(s, kAuthKitForm, Verdict::Fail, kKitThenConnect, hex, x.detail);
        } else {
            finish_check(s, kAuthKitForm, Verdict::Pass, kKitPass, hex);
        }
        break;
    }
    }
    close_session(x.session);
}

// ------------------------------------------------------------------ methods

void check_method_none(CheckState& s) {
    // Doubles as the test of whether a SOCKS v5 server is there. Connection and greeting failures
    // give no verdict here: they are left in s.reached and s.reach_why.
    begin_check(s, kMethodNone);
    Scratch x;
    char* why = s.reach_why;
    size_t size = sizeof s.reach_why;
    // Starts from the worst case and moves up as steps succeed, so each early return leaves the
    // right state: no connection is Unreachable, no valid method reply is NotSocks5.
    s.reached = Reached::Unreachable;
    if (!connect_server(s, x.session, why, size)) return;
    const uint8_t greeting[] = {kVersion, 1, kNoAuthentication};
    uint8_t method = 0;
    if (send_message(s, x.session, greeting, sizeof greeting, why, size) != Step::Done ||
        read_method_reply(s, x.session, &method, "the greeting", why, size) != Step::Done) {
        close_session(x.session);
        s.reached = Reached::NotSocks5;
        return;
    }
    s.reached = Reached::Socks5;
    if (method == kNoAuthentication) {
        finish_check(s, kMethodNone, Verdict::Pass, "%s", kMethodNonePass);
    } else if (method == kMethodRefused) {
        // Asking for authentication is a legitimate choice, so it is noted in the state and
        // reported as Unsupported, not as a failure.
        s.server_wants_auth = true;
        finish_check(s, kMethodNone, Verdict::Unsupported, "%s", kMethodNoneAuth);
    } else {
        finish_check(s, kMethodNone, Verdict::Fail, kMethodNoneOther, method, method);
    }
    close_session(x.session);
}

// Offers one method from the private range, which the server is expected to refuse with 255 and
// then close. Choosing any method fails, and so does refusing but keeping the connection open or
// sending more data.
void check_method_unacceptable(CheckState& s) {
    begin_check(s, kMethodUnacceptable);
    Scratch x;
    if (!connect_server(s, x.session, x.detail, sizeof x.detail)) {
        finish_check(s, kMethodUnacceptable, Verdict::Fail, "%s", x.detail);
        return;
    }
    const uint8_t greeting[] = {kVersion, 1, kMethodPrivate};
    uint8_t method = 0;
    if (send_message(s, x.session, greeting, sizeof greeting, x.detail, sizeof x.detail) != Step::Done ||
        read_method_reply(s, x.session, &method, "the greeting", x.detail, sizeof x.detail) != Step::Done) {
        finish_check(s, kMethodUnacceptable, Verdict::Fail, "%s", x.detail);
    } else if (method != kMethodRefused) {
        finish_check(s, kMethodUnacceptable, Verdict::Fail, kUnacceptableChose, method, method);
    } else {
        // Three ends are told apart: a close passes, Done means that unexpected bytes came, and
        // the rest is reported as still open after the time-out.
        Step end = await_close(s, x.session);
        char hex[200];
        hex_of(x.session, hex, sizeof hex);
        if (end == Step::Closed) {
            finish_check(s, kMethodUnacceptable, Verdict::Pass, "%s", kUnacceptablePass);
        } else if (end == Step::Done) {
            finish_check(s, kMethodUnacceptable, Verdict::Fail, kUnacceptableData, hex);
        } else {
            finish_check(s, kMethodUnacceptable, Verdict::Fail, kUnacceptableOpen, s.options.timeout_text);
        }
    }
    close_session(x.session);
}

}  // namespace check
