// TAP version 14 on standard output: a test point per check in table order,
// the detail in a YAML block.
#include "check/report.h"
#include "check/table.h"

namespace check {

void write_tap(const CheckState& s, const char* error, Document& d) {
    put(d, "TAP version 14\n");
    put_format(d, "1..%d\n", kCheckCount);
    for (const CheckRow& row : kCheckTable) {
        const Outcome& o = s.outcomes[row.id];
        if (o.verdict == Verdict::Pending) continue;
        int number = static_cast<int>(row.id) + 1;
        bool skip = o.verdict == Verdict::Unsupported || o.verdict == Verdict::Skipped;
        put_format(d, "%s %d - %s", fails_run(s.options, o.verdict) || o.verdict == Verdict::XFail ? "not ok" : "ok",
                   number, row.name);
        if (skip) {
            // The directive's reason is the rest of the line.
            put_format(d, " # SKIP %s: ", verdict_name(o.verdict));
            put_plain_text(d, o.detail);
            put(d, "\n");
            continue;
        }
        // A TODO point does not fail the run, as an expected failure does not.
        if (o.verdict == Verdict::XFail) put(d, " # TODO expected failure");
        put(d, "\n  ---\n  verdict: ");
        put(d, verdict_name(o.verdict));
        put(d, "\n  section: ");
        put_json_string(d, row.section);
        put_format(d, "\n  ms: %lld\n  detail: ", static_cast<long long>(o.ms));
        put_json_string(d, o.detail);
        put(d, "\n  ...\n");
    }
    if (error != nullptr) {
        put(d, "Bail out! ");
        put_plain_text(d, error);
        put(d, "\n");
    }
}

}  // namespace check
