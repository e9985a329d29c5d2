// The kit.* checks: the kit's own programs through the server. What the other
// checks found decides first: a cause they rated unsupported or skipped is no
// failure of the kit's.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "check/checks.h"
#include "check/peers.h"
#include "check/report.h"
#include "check/steps.h"
#include "check/texts.h"
#include "platform/spawn.h"

namespace check {
namespace {

constexpr size_t kOutputSize = 65536;
// pelmint waits this long for a reply through the relay.
constexpr int kPelmintWaitMs = 3000;

struct KitRun {
    char path[4096] = {};
    char output[kOutputSize + 1] = {};
    platform::SpawnResult result;
};

// Why the kit cannot run against this server, or null.
const char* kit_refusal(const CheckState& s) {
    platform::Endpoint e;
    if (!platform::parse_numeric_address(s.options.server, &e) || e.family != 4) return kKitServerOnly;
    if (s.server_wants_auth && !s.options.user_given) return kKitNeedsUser;
    return nullptr;
}

// The program's last line, whole: a detail ends with it. A line too long for
// a detail keeps its end, from a word on.
void last_line(const KitRun& run, char* out, size_t size) {
    size_t end = run.result.output_size;
    while (end > 0 && (run.output[end - 1] == '\n' || run.output[end - 1] == '\r' || run.output[end - 1] == ' ')) {
        --end;
    }
    size_t begin = end;
    while (begin > 0 && run.output[begin - 1] != '\n') --begin;
    size_t at = 0;
    if (end - begin + 1 > size) {
        begin = end - (size - 5);
        while (begin < end && run.output[begin - 1] != ' ') ++begin;
        at = static_cast<size_t>(std::snprintf(out, size, "... "));
    }
    for (size_t i = begin; i < end && at + 1 < size; ++i) {
        unsigned char c = static_cast<unsigned char>(run.output[i]);
        out[at++] = c >= 32 && c < 127 ? static_cast<char>(c) : ' ';
    }
    out[at] = '\0';
    if (at == 0) std::snprintf(out, size, "(none)");
}

// The answers to the kit's authentication question (and to its user name and password prompts).
int auth_answers(const CheckState& s, char* out, size_t size) {
    if (!s.options.user_given) return std::snprintf(out, size, "n\n");
    return std::snprintf(out, size, "y\n%s\n%s\n", s.options.user, s.options.password);
}

bool prepare(CheckState& s, CheckId id, const char* program, KitRun& run) {
    if (const char* why = kit_refusal(s)) {
        finish_check(s, id, Verdict::Skipped, "%s", why);
        return false;
    }
    if (!platform::find_program(program, run.path, sizeof run.path)) {
        finish_check(s, id, Verdict::Skipped, kKitMissing, program);
        return false;
    }
    return true;
}

void run(KitRun& r, const char* const* argv, const char* input, size_t length, int limit_ms) {
    platform::run_program(r.path, argv, input, length, r.output, kOutputSize, limit_ms, &r.result);
    r.output[r.result.output_size] = '\0';
}

// Both of the kit's authentication forms refused, or the kit's alone where
// the clients had no second try.
const char* authentication_cause(const KitRun& r) {
    if (std::strstr(r.output, kKitAuthFailed) == nullptr) return nullptr;
    return std::strstr(r.output, kKitRetry) != nullptr ? kKitBothFormsRefused : kKitFormRefused;
}

}  // namespace

void check_kit_ftp(CheckState& s) {
    begin_check(s, kKitFtp);
    if (s.options.ftp[0] == '\0') {
        finish_check(s, kKitFtp, Verdict::Skipped, "%s", kNoFtp);
        return;
    }
    // Every data command of tovarek's asks for a BIND.
    if (s.outcomes[kBindAccept].verdict == Verdict::Unsupported) {
        finish_check(s, kKitFtp, Verdict::Unsupported, "%s", kKitBindRefused);
        return;
    }
    KitRun r;
    if (!prepare(s, kKitFtp, "tovarek", r)) return;
    char input[1024];
    int length = auth_answers(s, input, sizeof input);
    length += std::snprintf(input + length, sizeof input - static_cast<size_t>(length), "anonymous\ndir\nbye\n");
    char server[kTextSize + 8];
    std::snprintf(server, sizeof server, "%s:%u", s.options.server, s.options.port);
    const char* argv[] = {r.path, s.options.ftp, server, nullptr};
    const int limit_ms = kKitFtpSteps * s.options.timeout_ms;
    run(r, argv, input, static_cast<size_t>(length), limit_ms);
    char last[200];
    last_line(r, last, sizeof last);
    bool listed = std::strstr(r.output, "150 ") != nullptr && std::strstr(r.output, "226 ") != nullptr;
    bool ended = std::strstr(r.output, "221 ") != nullptr;
    const char* cause = authentication_cause(r);
    if (r.result.timed_out) {
        finish_check(s, kKitFtp, Verdict::Fail, kKitTimedOut, "tovarek", limit_ms / 1000.0, last);
    } else if (listed && ended && r.result.status == 0) {
        finish_check(s, kKitFtp, Verdict::Pass, kKitFtpPass, last);
    } else if (cause == kKitFormRefused) {
        finish_check(s, kKitFtp, Verdict::Unsupported, kKitFtpFail, cause, last);
    } else {
        char why[64];
        if (cause != nullptr) {
            std::snprintf(why, sizeof why, "%s", cause);
        } else if (!listed) {
            std::snprintf(why, sizeof why, "dir without its 150 and 226");
        } else if (!ended) {
            std::snprintf(why, sizeof why, "bye without 221");
        } else {
            std::snprintf(why, sizeof why, "tovarek ended with status %d", r.result.status);
        }
        finish_check(s, kKitFtp, Verdict::Fail, kKitFtpFail, why, last);
    }
}

void check_kit_ping(CheckState& s) {
    begin_check(s, kKitPing);
    // What udp.* found about the relay is why pelmint can or cannot work.
    if (s.outcomes[kUdpEcho].verdict == Verdict::Unsupported) {
        finish_check(s, kKitPing, Verdict::Unsupported, "%s", kKitNoRelay);
        return;
    }
    KitRun r;
    if (!prepare(s, kKitPing, "pelmint", r)) return;
    char input[1024];
    int length = auth_answers(s, input, sizeof input);
    char target[64];
    platform::address_text(s.listen, target, sizeof target);
    // pelmint sends its ICMP bytes to port 1 of the host: a relay that moves
    // them as a UDP payload delivers them there.
    platform::Endpoint port1 = s.listen;
    port1.port = 1;
    int error = 0;
    platform::Handle catcher = platform::datagram_open(port1, &error);
    // Another sockscheck on this host watches the port for its own kit.ping:
    // wait for it (one run of pelmint at most), so that what its relay moves
    // there is neither lost to this run nor taken for this server's.
    const int limit_ms = kPelmintWaitMs + 2 * s.options.timeout_ms;
    for (int waited = 0; catcher < 0 && platform::address_in_use(error) && waited < limit_ms; waited += 100) {
        settle(s, 100, -1);
        catcher = platform::datagram_open(port1, &error);
    }
    char server[kTextSize + 8];
    std::snprintf(server, sizeof server, "%s:%u", s.options.server, s.options.port);
    const char* argv[] = {r.path, target, server, "56", "1", nullptr};
    run(r, argv, input, static_cast<size_t>(length), limit_ms);
    bool as_udp = false;
    // pelmint's echo request: type 8, its identifier the low 16 bits of its
    // process ID, least significant byte first.
    const uint32_t identifier = static_cast<uint32_t>(r.result.pid) & 0xFFFF;
    for (int round = 0; catcher >= 0 && !as_udp && round < 16; ++round) {
        uint8_t datagram[2048];
        size_t moved = 0;
        platform::Endpoint from;
        if (platform::datagram_receive(catcher, datagram, sizeof datagram, &moved, &from, &error) !=
            platform::NetResult::Done) {
            break;
        }
        as_udp = moved >= 8 && datagram[0] == 8 &&
                 (static_cast<uint32_t>(datagram[4]) | static_cast<uint32_t>(datagram[5]) << 8) == identifier;
    }
    if (catcher >= 0) platform::close_handle(catcher);
    int replies = 0;
    for (const char* p = r.output; (p = std::strstr(p, " bytes from ")) != nullptr; ++p) ++replies;
    char last[200];
    last_line(r, last, sizeof last);
    const char* cause = authentication_cause(r);
    if (replies > 0 && r.result.status == 0) {
        finish_check(s, kKitPing, Verdict::Pass, kKitPingPass, last);
    } else if (r.result.timed_out) {
        finish_check(s, kKitPing, Verdict::Fail, kKitTimedOut, "pelmint", limit_ms / 1000.0, last);
    } else if (cause != nullptr) {
        finish_check(s, kKitPing, cause == kKitFormRefused ? Verdict::Unsupported : Verdict::Fail, kKitFtpFail, cause,
                     last);
    } else if (as_udp) {
        finish_check(s, kKitPing, Verdict::Unsupported, kKitPingAsUdp, last);
    } else if (s.outcomes[kUdpEndsWithTcp].verdict == Verdict::Pass) {
        finish_check(s, kKitPing, Verdict::Unsupported, kKitPingEnds, last);
    } else {
        finish_check(s, kKitPing, Verdict::Fail, kKitPingNone, r.result.status, last);
    }
}

}  // namespace check
