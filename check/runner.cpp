// The run: the table's rows in order, each after its prerequisites.
#include <cstdio>
#include <cstring>

#include "check/byte_log.h"
#include "check/checks.h"
#include "check/detail.h"
#include "check/peers.h"
#include "check/report.h"
#include "check/table.h"
#include "check/texts.h"

namespace check {
namespace {

bool passed(Verdict v) { return v == Verdict::Pass || v == Verdict::NonStrict || v == Verdict::Info; }

// The gate that --only keeps: method.none, and with -u the RFC 1929
// authentication, so that a check that --only names cannot fail for a wrong
// password unseen. method.none runs even under --skip: it tells whether a
// SOCKS v5 server answers at all.
bool is_gate(const CheckState& s, CheckId id) {
    return id == kMethodNone || (id == kAuthRfc1929 && s.options.user_given);
}

// Whether a check runs: --skip leaves out any, --only all but the gate.
bool runs(const CheckState& s, CheckId id) {
    switch (s.selection[id]) {
    case Selection::Run: return true;
    case Selection::LeftOutByOnly: return is_gate(s, id);
    case Selection::LeftOutBySkip: break;
    }
    return id == kMethodNone;
}

// The first prerequisite that ran and did not pass; one left out on purpose
// holds nothing up.
const CheckRow* unmet_need(const CheckState& s, const CheckRow& row) {
    for (int i = 0; i < row.need_count; ++i) {
        CheckId need = row.needs[i];
        if (!runs(s, need)) continue;
        if (!passed(s.outcomes[need].verdict)) return &kCheckTable[need];
    }
    return nullptr;
}

void decide_inconclusive(CheckState& s) {
    if (s.reached != Reached::Socks5 || s.selection[kConnectIpv4] != Selection::Run) return;
    const Outcome& o = s.outcomes[kConnectIpv4];
    if (o.verdict != Verdict::Skipped && o.verdict != Verdict::Unsupported) return;
    s.inconclusive = true;
    char why[kDetailSize + 64];
    std::snprintf(why, sizeof why, kInconclusive, verdict_name(o.verdict), o.detail);
    fit_detail(why, s.inconclusive_why, sizeof s.inconclusive_why);
}

}  // namespace

void add_value(Outcome& o, const char* key, double number) {
    for (int i = 0; i < o.value_count; ++i) {
        if (std::strcmp(o.values[i].key, key) == 0) {
            o.values[i].number = number;
            return;
        }
    }
    if (o.value_count == kMaxValues) return;
    Value& v = o.values[o.value_count++];
    std::snprintf(v.key, sizeof v.key, "%s", key);
    v.number = number;
}

void run_checks(CheckState& s) {
    bool log_failed = false;
    for (const CheckRow& row : kCheckTable) {
        begin_record(s);
        s.running = row.id;
        char error[kTextSize + 96];
        if (!open_byte_log(s, row.id, error, sizeof error) && !log_failed) {
            // Said once: the verdicts still stand without their logs.
            std::fprintf(stderr, "sockscheck: --log-dir: %s\n", error);
            log_failed = true;
        }
        if (row.id == kMethodNone) {
            row.run(s);
            if (s.reached != Reached::Socks5) {
                close_byte_log(s);
                return;
            }
            continue;
        }
        if (!runs(s, row.id)) {
            begin_check(s, row.id);
            finish_check(s, row.id, Verdict::Skipped, "%s",
                         s.selection[row.id] == Selection::LeftOutByOnly ? kLeftOutByOnly : kLeftOutBySkip);
            continue;
        }
        if (const CheckRow* need = unmet_need(s, row)) {
            begin_check(s, row.id);
            finish_check(s, row.id, Verdict::Skipped, kNeeds, need->name, verdict_name(s.outcomes[need->id].verdict));
            continue;
        }
        row.run(s);
    }
    close_byte_log(s);
    decide_inconclusive(s);
}

}  // namespace check
