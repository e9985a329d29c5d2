#include "check/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "check/detail.h"
#include "check/table.h"
#include "check/texts.h"
#include "platform/clock.h"

namespace check {
namespace {

void json_string(const char* text) {
    std::fputc('"', stdout);
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\') {
            std::printf("\\%c", *p);
        } else if (*p < 0x20 || *p == 0x7F) {
            std::printf("\\u%04x", *p);
        } else {
            std::fputc(*p, stdout);
        }
    }
    std::fputc('"', stdout);
}

struct Counts {
    int pass = 0, fail = 0, unsupported = 0, skipped = 0, info = 0;
};

Counts count(const CheckState& s) {
    Counts c;
    for (const Outcome& o : s.outcomes) {
        switch (o.verdict) {
        case Verdict::Pass: ++c.pass; break;
        case Verdict::Fail: ++c.fail; break;
        case Verdict::Unsupported: ++c.unsupported; break;
        case Verdict::Skipped: ++c.skipped; break;
        case Verdict::Info: ++c.info; break;
        case Verdict::NonStrict: ++c.pass; break;
        case Verdict::XFail:
        case Verdict::XPass:
        case Verdict::Pending: break;
        }
    }
    return c;
}

}  // namespace

const char* verdict_name(Verdict v) {
    switch (v) {
    case Verdict::Pass: return "pass";
    case Verdict::Fail: return "fail";
    case Verdict::Unsupported: return "unsupported";
    case Verdict::Skipped: return "skipped";
    case Verdict::Info: return "info";
    case Verdict::NonStrict: return "non-strict";
    case Verdict::XFail: return "xfail";
    case Verdict::XPass: return "xpass";
    case Verdict::Pending: break;
    }
    return "pending";
}

void begin_check(CheckState& s, CheckId id) {
    (void)id;
    s.started_ms = platform::monotonic_milliseconds();
}

void finish_check(CheckState& s, CheckId id, Verdict verdict, const char* format, ...) {
    Outcome& o = s.outcomes[id];
    // Room past the record's size, so that a long detail is cut between words.
    char detail[2 * kDetailSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    // A detail is one line.
    for (char* p = detail; *p != '\0'; ++p) {
        if (*p == '\n' || *p == '\r' || *p == '\t') *p = ' ';
    }
    if (s.options.required[id] && (verdict == Verdict::Unsupported || verdict == Verdict::Skipped)) {
        char both[sizeof detail + 64];
        int at = std::snprintf(both, sizeof both, kRequiredPrefix, verdict_name(verdict));
        std::snprintf(both + at, sizeof both - static_cast<size_t>(at), "%s", detail);
        fit_detail(both, o.detail, sizeof o.detail);
        verdict = Verdict::Fail;
    } else {
        fit_detail(detail, o.detail, sizeof o.detail);
    }
    o.verdict = verdict;
    o.ms = platform::monotonic_milliseconds() - s.started_ms;
    if (!s.options.json) {
        print_header(s);
        std::printf(kLine, kCheckTable[id].name, verdict_name(verdict), static_cast<long long>(o.ms), o.detail);
        std::fflush(stdout);
    }
}

void print_header(CheckState& s) {
    if (s.options.json || s.header_shown) return;
    s.header_shown = true;
    std::printf(kHeader, "check", "verdict", "time", "detail");
    std::fflush(stdout);
}

void print_summary(const CheckState& s) {
    Counts c = count(s);
    std::printf(kSummary, c.pass, c.fail, c.unsupported, c.skipped);
    std::fflush(stdout);
}

void print_json(const CheckState& s, const char* error) {
    std::printf("{\"server\": ");
    json_string(s.server_text[0] != '\0' ? s.server_text : s.options.server);
    if (error != nullptr) {
        std::printf(", \"error\": ");
        json_string(error);
    }
    std::printf(", \"checks\": [");
    bool first = true;
    for (int i = 0; i < kCheckCount; ++i) {
        const Outcome& o = s.outcomes[i];
        if (o.verdict == Verdict::Pending) continue;
        std::printf("%s\n  {\"name\": ", first ? "" : ",");
        json_string(kCheckTable[i].name);
        std::printf(", \"verdict\": ");
        json_string(verdict_name(o.verdict));
        std::printf(", \"ms\": %lld, \"detail\": ", static_cast<long long>(o.ms));
        json_string(o.detail);
        std::printf("}");
        first = false;
    }
    Counts c = count(s);
    std::printf("],\n \"summary\": {\"pass\": %d, \"fail\": %d, \"unsupported\": %d, \"skipped\": %d, \"info\": %d}}\n",
                c.pass, c.fail, c.unsupported, c.skipped, c.info);
    std::fflush(stdout);
}

ExitStatus decide_status(const CheckState& s) {
    for (const Outcome& o : s.outcomes) {
        if (o.verdict == Verdict::Fail) return kExitFailed;
    }
    return s.inconclusive ? kExitInconclusive : kExitPassed;
}

}  // namespace check
