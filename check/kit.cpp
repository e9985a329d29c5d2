// The kit.* checks: the kit's own programs through the server.
#include <cstdio>
#include <cstring>

#include "check/checks.h"
#include "check/report.h"
#include "check/texts.h"
#include "platform/spawn.h"

namespace check {
namespace {

constexpr size_t kOutputSize = 65536;

struct KitRun {
    char path[4096] = {};
    char output[kOutputSize + 1] = {};
    platform::SpawnResult result;
};

// Why the kit cannot run against this server, or null.
const char* kit_refusal(const CheckState& s) {
    platform::Endpoint e;
    if (!platform::parse_numeric_address(s.options.server, &e) || e.family != 4 || s.options.port != 1080) {
        return kKitServerOnly;
    }
    if (s.options.user_given && !s.options.kit_auth) return kKitAuthOnly;
    return nullptr;
}

// The last line of the program's output, printable and short.
void last_line(const KitRun& run, char* out, size_t size) {
    size_t end = run.result.output_size;
    while (end > 0 && (run.output[end - 1] == '\n' || run.output[end - 1] == '\r' || run.output[end - 1] == ' ')) {
        --end;
    }
    size_t begin = end;
    while (begin > 0 && run.output[begin - 1] != '\n') --begin;
    if (end - begin > 120) begin = end - 120;
    size_t at = 0;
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

// Whether pelmint said one of the kit's refusals ("Socks V5 ..." other than
// its announcement of the request).
bool kit_refused(const char* output) {
    for (const char* p = output; (p = std::strstr(p, kKitSaid)) != nullptr; ++p) {
        if (std::strncmp(p, kKitAnnounce, std::strlen(kKitAnnounce)) != 0) return true;
    }
    return std::strstr(output, kKitAssociated) == nullptr;
}

bool prepare(CheckState& s, CheckId id, const char* program, KitRun& run) {
    begin_check(s, id);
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

}  // namespace

void check_kit_ftp(CheckState& s) {
    if (s.options.ftp[0] == '\0') {
        begin_check(s, kKitFtp);
        finish_check(s, kKitFtp, Verdict::Skipped, "%s", kNoFtp);
        return;
    }
    KitRun run;
    if (!prepare(s, kKitFtp, "tovarek", run)) return;
    char input[1024];
    int length = auth_answers(s, input, sizeof input);
    length += std::snprintf(input + length, sizeof input - static_cast<size_t>(length), "anonymous\ndir\nbye\n");
    const char* argv[] = {run.path, s.options.ftp, s.options.server, nullptr};
    // Its session is several steps, each with the time-out.
    int limit_ms = 6 * s.options.timeout_ms;
    platform::run_program(run.path, argv, input, static_cast<size_t>(length), run.output, kOutputSize, limit_ms,
                          &run.result);
    run.output[run.result.output_size] = '\0';
    char last[160];
    last_line(run, last, sizeof last);
    bool listed = std::strstr(run.output, "150 ") != nullptr && std::strstr(run.output, "226 ") != nullptr;
    bool ended = std::strstr(run.output, "221 ") != nullptr;
    if (run.result.timed_out) {
        finish_check(s, kKitFtp, Verdict::Fail, kKitTimedOut, "tovarek", limit_ms / 1000, last);
    } else if (listed && ended && run.result.status == 0) {
        finish_check(s, kKitFtp, Verdict::Pass, "%s", kKitFtpPass);
    } else {
        char why[64];
        if (!listed) {
            std::snprintf(why, sizeof why, "dir without its 150 and 226");
        } else if (!ended) {
            std::snprintf(why, sizeof why, "bye without 221");
        } else {
            std::snprintf(why, sizeof why, "tovarek ended with status %d", run.result.status);
        }
        finish_check(s, kKitFtp, Verdict::Fail, kKitFtpFail, why, last);
    }
}

void check_kit_ping(CheckState& s) {
    KitRun run;
    if (!prepare(s, kKitPing, "pelmint", run)) return;
    char input[1024];
    int length = auth_answers(s, input, sizeof input);
    char target[64];
    platform::address_text(s.listen, target, sizeof target);
    const char* argv[] = {run.path, target, s.options.server, "56", "3", nullptr};
    // pelmint sends a request every 3 seconds.
    int limit_ms = 12000 + s.options.timeout_ms;
    platform::run_program(run.path, argv, input, static_cast<size_t>(length), run.output, kOutputSize, limit_ms,
                          &run.result);
    run.output[run.result.output_size] = '\0';
    int replies = 0;
    for (const char* p = run.output; (p = std::strstr(p, " bytes from ")) != nullptr; ++p) ++replies;
    char last[160];
    last_line(run, last, sizeof last);
    if (replies > 0) {
        finish_check(s, kKitPing, Verdict::Pass, kKitPingPass, replies);
    } else if (kit_refused(run.output)) {
        finish_check(s, kKitPing, Verdict::Unsupported, kKitPingNegotiation, run.result.status, last);
    } else {
        finish_check(s, kKitPing, Verdict::Unsupported, kKitPingNone, last);
    }
}

}  // namespace check
