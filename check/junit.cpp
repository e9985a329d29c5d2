// JUnit XML as the CI servers read it: one testsuite for the run, one
// testcase per check; fail and xpass are failures, unsupported, skipped and
// xfail are skipped.
#include <cstdio>

#include "check/report.h"
#include "check/table.h"
#include "common/version.h"

namespace check {
namespace {

void put_seconds(Document& d, int64_t ms) {
    // A negative time would print a sign in the fraction, -5 as "0.-05". Otherwise 65007 becomes
    // "65.007", the zeros kept by the padding.
    if (ms < 0) ms = 0;
    put_format(d, "%lld.%03lld", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
}

// Only the value is escaped; `name` goes out as it is and has to be a valid XML name.
void put_attribute(Document& d, const char* name, const char* value) {
    put_format(d, " %s=\"", name);
    put_xml_text(d, value);
    put(d, "\"");
}

// Leaves the start tag open, so the caller must close it: with ">" when text follows, or "/>" when
// the element is empty.
void put_message(Document& d, const char* element, const Outcome& o) {
    put_format(d, "      <%s", element);
    char message[kDetailSize + 32];
    std::snprintf(message, sizeof message, "%s: %s", verdict_name(o.verdict), o.detail);
    put_attribute(d, "message", message);
    put_attribute(d, "type", verdict_name(o.verdict));
}

}  // namespace

void write_junit(const CheckState& s, const char* error, Document& d) {
    // The totals stand in the opening tags, ahead of the test cases, so a first pass counts them.
    // Its conditions must match those of the second pass below, or the totals would disagree with
    // the elements. A pass, a failure and a skipped check give tests 3, failures 1, skipped 1.
    int tests = 0, failures = 0, skipped = 0;
    for (const Outcome& o : s.outcomes) {
        // A pending check has no verdict to report and is left out of both the totals and the test
        // cases.
        if (o.verdict == Verdict::Pending) continue;
        ++tests;
        if (fails_run(s.options, o.verdict)) {
            ++failures;
        } else if (o.verdict == Verdict::Unsupported || o.verdict == Verdict::Skipped || o.verdict == Verdict::XFail) {
            ++skipped;
        }
    }
    int errors = error != nullptr ? 1 : 0;
    // The error gets a test case of its own at the end, so it counts as a test too.
    tests += errors;
    // The address text is still empty when the run ended before the server's name was resolved;
    // the server as typed takes its place.
    const char* server = s.server_text[0] != '\0' ? s.server_text : s.options.server;
    char name[kTextSize + 16];
    std::snprintf(name, sizeof name, "sockscheck %s", server);
    char started[40];
    rfc3339_utc(s.started_unix_ms, started, sizeof started);
    // The timestamp attribute as the schema of the CI servers has it: no zone, no fraction.
    char timestamp[24];
    // Nineteen characters hold the date, the T and the time down to the second.
    std::snprintf(timestamp, sizeof timestamp, "%.19s", started);
    put(d, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites");
    put_attribute(d, "name", name);
    put_format(d, " tests=\"%d\" failures=\"%d\" errors=\"%d\" skipped=\"%d\" time=\"", tests, failures, errors,
               skipped);
    put_seconds(d, s.duration_ms);
    put(d, "\">\n  <testsuite");
    put_attribute(d, "name", name);
    put_format(d, " tests=\"%d\" failures=\"%d\" errors=\"%d\" skipped=\"%d\" time=\"", tests, failures, errors,
               skipped);
    put_seconds(d, s.duration_ms);
    put_format(d, "\" timestamp=\"%s\">\n    <properties>\n", timestamp);
    const char* properties[][2] = {{"server", server}, {"version", kKitVersion}, {"started", started}};
    for (const auto& p : properties) {
        put(d, "      <property");
        put_attribute(d, "name", p[0]);
        put_attribute(d, "value", p[1]);
        put(d, "/>\n");
    }
    put(d, "    </properties>\n");
    for (const CheckRow& row : kCheckTable) {
        // Outcomes are found by the row's id, not by its place in the table, so the table's order
        // decides only the order of the report.
        const Outcome& o = s.outcomes[row.id];
        if (o.verdict == Verdict::Pending) continue;
        put(d, "    <testcase");
        put_attribute(d, "classname", row.group);
        put_attribute(d, "name", row.name);
        put(d, " time=\"");
        put_seconds(d, o.ms);
        put(d, "\">\n");
        // fails_run is asked before the skipped verdicts, as in the count above, so a check lands
        // in one of the two groups at most.
        if (fails_run(s.options, o.verdict)) {
            put_message(d, "failure", o);
            put(d, ">");
            put_xml_text(d, o.detail);
            put(d, "</failure>\n");
        } else if (o.verdict == Verdict::Unsupported || o.verdict == Verdict::Skipped || o.verdict == Verdict::XFail) {
            put_message(d, "skipped", o);
            put(d, "/>\n");
        }
        // Written for passed checks as well, whose detail would otherwise appear nowhere in the
        // report.
        put(d, "      <system-out>");
        put_xml_text(d, verdict_name(o.verdict));
        put(d, ": ");
        put_xml_text(d, o.detail);
        put(d, "</system-out>\n    </testcase>\n");
    }
    if (error != nullptr) {
        // The run ended before its checks: one testcase that says why.
        put(d, "    <testcase classname=\"sockscheck\" name=\"server\" time=\"0.000\">\n      <error");
        // The error may quote what the user typed, so it goes through put_attribute for its
        // escaping.
        put_attribute(d, "message", error);
        put(d, "/>\n    </testcase>\n");
    }
    put(d, "  </testsuite>\n</testsuites>\n");
}

}  // namespace check
