// The reports for CI over one run of every verdict, with details that hold
// what breaks a format (quotes, markup, a "|", bytes that are no UTF-8),
// read back by real parsers: jq for the JSON, xmllint for the JUnit, the
// grammar of TAP 14; and the exit status and the verdict a check ends with.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "check/document.h"
#include "check/report.h"
#include "check/table.h"
#include "common/version.h"
#include "tests/check/support.h"
#include "tests/check/tap_grammar.h"

using namespace check;

namespace {

const std::string kJq = "/usr/bin/jq";
const std::string kXmllint = "/usr/bin/xmllint";

// What a server may put into a detail, and how every report must show it.
const char kHostile[] = "\"quoted\" <b>&amp; 'it' | a\\b \xff\xfe\x01 \xc2\xa7 end";
// The same text once the reader has undone its format's own quoting: ff and fe, which are no
// UTF-8, and the control byte 01 are spelled out with a backslash, an x and two digits, while c2
// a7, a valid UTF-8 pair, passes untouched.
const char kHostileShown[] = "\"quoted\" <b>&amp; 'it' | a\\b \\xff\\xfe\\x01 \xc2\xa7 end";

// The one state behind sample_run, which hands out a reference to it: a second call also resets
// what an earlier reference shows.
CheckState g_state;

// A run with every verdict: fail (hostile detail), non-strict, xfail, xpass,
// unsupported, skipped, info with figures, pass for the rest.
CheckState& sample_run(bool strict = false) {
    CheckState& s = g_state;
    // Drops whatever the test before left in options, selection, outcomes and flags; without it
    // the results would depend on the order of the tests.
    s = CheckState{};
    s.options.strict = strict;
    s.reached = Reached::Socks5;
    std::snprintf(s.server_text, sizeof s.server_text, "127.0.0.1:1080");
    s.started_unix_ms = 1797940800123;  // 2026-12-22 12:00:00.123 UTC
    s.duration_ms = 4321;
    // Every row starts as a pass and set overwrites single ones below, so a check the table gains
    // later is one more pass and the expectations written with kCheckCount still hold.
    for (const CheckRow& row : kCheckTable) {
        s.outcomes[row.id].verdict = Verdict::Pass;
        s.outcomes[row.id].ms = 2;
        std::snprintf(s.outcomes[row.id].detail, kDetailSize, "fine");
    }
    auto set = [&](CheckId id, Verdict v, const char* detail) {
        s.outcomes[id].verdict = v;
        std::snprintf(s.outcomes[id].detail, kDetailSize, "%s", detail);
    };
    set(kConnectHalfClose, Verdict::Fail, kHostile);
    set(kConnectIpv6, Verdict::NonStrict, "REP 0 after a lenient form");
    set(kRequestUnknownCommand, Verdict::XFail, "the server closed the connection without a reply");
    set(kRequestUnknownAddressType, Verdict::XPass, "REP 8 (address type not supported)");
    set(kBindAccept, Verdict::Unsupported, "REP 7 (command not supported)");
    set(kBindForeignPeer, Verdict::Skipped, "needs bind.accept (unsupported)");
    set(kLatencyConnect, Verdict::Info, "median 0.47 ms");
    add_value(s.outcomes[kLatencyConnect], "median_ms", 0.47);
    add_value(s.outcomes[kLatencyConnect], "samples", 20);
    // Pending rows are left out of the JSON and JUnit reports, which is why those tests expect
    // kCheckCount - 1 entries.
    s.outcomes[kThroughputConnect].verdict = Verdict::Pending;  // never ran
    return s;
}

// Runs one writer into the shared buffer and returns a copy, so the next call can clear and refill
// the buffer while the caller keeps the old text.
std::string document_of(void (*write)(const CheckState&, const char*, Document&), const CheckState& s,
                        const char* error = nullptr) {
    static Document d;
    clear(d);
    write(s, error, d);
    EXPECT_FALSE(d.overflow);
    return std::string(d.bytes, d.length);
}

// With -r jq prints strings without their JSON quotes and ends every result with a newline, so
// expected values end in one too. JSON that jq cannot parse gives a status other than 0 and fails
// here with its text shown.
std::string jq(const std::string& json, const std::string& filter) {
    auto r = harness::run_program(kJq, {"-r", filter}, json, 10000);
    EXPECT_EQ(r.status, 0) << r.err << json;
    return r.out;
}

// One newline at the end is dropped, so expected values carry none, unlike those for jq.
std::string xpath(const std::string& file, const std::string& expression) {
    auto r = harness::run_program(kXmllint, {"--xpath", expression, file}, "", 10000);
    EXPECT_EQ(r.status, 0) << expression << ": " << r.err;
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

TEST(Json, EveryMemberThroughAParser) {
    ASSERT_TRUE(harness::program_exists(kJq)) << "scripts/setup.sh installs jq";
    std::string json = document_of(write_json, sample_run());
    EXPECT_EQ(jq(json, ".version, .started, .duration_ms, .server"),
              std::string(kKitVersion) + "\n2026-12-22T12:00:00.123Z\n4321\n127.0.0.1:1080\n");
    // "name" stays beside "id" for the scripts of earlier versions; the never-run check is left out.
    EXPECT_EQ(jq(json, "[.checks[] | select(.id != .name)] | length"), "0\n");
    EXPECT_EQ(jq(json, ".checks | length"), std::to_string(kCheckCount - 1) + "\n");
    // jq undoes the JSON escapes, so this is the text a script would get: the quotes and the
    // single backslash of a\b as they came, the bad bytes spelled out.
    EXPECT_EQ(jq(json, ".checks[] | select(.id == \"connect.half-close\") | .detail"),
              std::string(kHostileShown) + "\n");
    // @tsv joins the array with tabs into one line. The expected literal is split after \xa7
    // because a hex escape takes in every hex digit that follows, and the 6 would become part of
    // it.
    EXPECT_EQ(jq(json, ".checks[] | select(.id == \"connect.half-close\") | [.section, .group, .level, .ms] | @tsv"),
              "RFC 1928 \xc2\xa7"
              "6\tconnect\tSHOULD\t2\n");
    EXPECT_EQ(jq(json, ".checks[] | select(.id == \"latency.connect\") | .values | [.median_ms, .samples] | @tsv"),
              "0.47\t20\n");
    EXPECT_EQ(jq(json,
                 ".summary | [.pass, .fail, .unsupported, .skipped, .info, .[\"non-strict\"], .xfail, .xpass, "
                 ".inconclusive, .status] | @tsv"),
              // Every check passed but the seven set otherwise and the one never run.
              std::to_string(kCheckCount - 8) + "\t1\t1\t1\t1\t1\t1\t1\tfalse\t1\n");
}

// --list --json: the table for scripts, narrowed as --only and --skip say.
TEST(Json, TheListOfChecks) {
    static Options o;
    o = Options{};
    static Document d;
    clear(d);
    write_list_json(o, d);
    std::string json(d.bytes, d.length);
    EXPECT_EQ(jq(json, ".checks | length"), std::to_string(kCheckCount) + "\n");
    EXPECT_EQ(
        jq(json, ".checks[] | select(.id == \"connect.half-close\") | [.group, .section, .level, .needs[0]] | @tsv"),
        "connect\tRFC 1928 \xc2\xa7"
        "6\tSHOULD\tconnect.ipv4\n");
    // only_given puts the only array in force. kKitPing is in both arrays and skip wins, so of the
    // two checks named just udp.echo stays.
    o.only_given = true;
    o.only[kUdpEcho] = o.only[kKitPing] = true;
    o.skip[kKitPing] = true;
    clear(d);
    write_list_json(o, d);
    EXPECT_EQ(jq(std::string(d.bytes, d.length), "[.checks[].id] | join(\" \")"), "udp.echo\n");
}

TEST(Json, AnInconclusiveRunSaysWhy) {
    CheckState& s = sample_run();
    // The fail and the xpass become skipped along with the passes, since a failure would outrank
    // the inconclusive status; the row that never ran stays Pending.
    for (Outcome& o : s.outcomes) {
        if (o.verdict != Verdict::Pending) o.verdict = Verdict::Skipped;
    }
    s.inconclusive = true;
    std::snprintf(s.inconclusive_why, kDetailSize, "connect.ipv4 skipped: give -u");
    std::string json = document_of(write_json, s);
    EXPECT_EQ(jq(json, ".summary | [.inconclusive, .inconclusive_why, .status] | @tsv"),
              "true\tconnect.ipv4 skipped: give -u\t4\n");
}

TEST(Junit, WhatTheCiServersRead) {
    ASSERT_TRUE(harness::program_exists(kXmllint)) << "scripts/setup.sh installs libxml2-utils";
    harness::TempDir dir;
    std::string file = dir.file("run.xml");
    harness::write_file(file, document_of(write_junit, sample_run()));
    auto wellformed = harness::run_program(kXmllint, {"--noout", file}, "", 10000);
    ASSERT_EQ(wellformed.status, 0) << wellformed.err;
    EXPECT_EQ(xpath(file, "string(/testsuites/testsuite/@name)"), "sockscheck 127.0.0.1:1080");
    // fail and xpass fail; unsupported, skipped and xfail are skipped; non-strict passes.
    EXPECT_EQ(xpath(file,
                    "concat(/testsuites/testsuite/@tests, ' ', /testsuites/testsuite/@failures, ' ', "
                    "/testsuites/testsuite/@skipped, ' ', /testsuites/testsuite/@time, ' ', "
                    "/testsuites/testsuite/@timestamp)"),
              std::to_string(kCheckCount - 1) + " 2 3 4.321 2026-12-22T12:00:00");
    EXPECT_EQ(xpath(file, "count(//testcase)"), std::to_string(kCheckCount - 1));
    EXPECT_EQ(xpath(file, "count(//testcase[failure])"), "2");
    EXPECT_EQ(xpath(file, "string(//testcase[failure][2]/@name)"), "request.unknown-address-type");
    EXPECT_EQ(xpath(file, "count(//testcase[skipped])"), "3");
    // XPath gives the attribute with its entities resolved. XML 1.0 has no way to hold the byte
    // 01, not even as a character reference, so it has to arrive spelled out.
    EXPECT_EQ(xpath(file, "string(//testcase[@name='connect.half-close']/failure/@message)"),
              std::string("fail: ") + kHostileShown);
    EXPECT_EQ(xpath(file, "string(//testcase[@name='connect.half-close']/@classname)"), "connect");
    EXPECT_EQ(xpath(file, "string(//testcase[@name='bind.foreign-peer']/skipped/@message)"),
              "skipped: needs bind.accept (unsupported)");
    EXPECT_EQ(xpath(file, "string(//testcase[@name='connect.ipv6']/@time)"), "0.002");
    EXPECT_EQ(xpath(file, "string(//property[@name='version']/@value)"), kKitVersion);
    EXPECT_EQ(xpath(file, "string(//property[@name='server']/@value)"), "127.0.0.1:1080");

    // Under --strict a non-strict verdict is a failure too.
    harness::write_file(file, document_of(write_junit, sample_run(true)));
    EXPECT_EQ(xpath(file, "string(//testcase[@name='connect.ipv6']/failure/@type)"), "non-strict");
}

TEST(Tap, AGrammaticalStreamWithTheVerdictsMapped) {
    CheckState& s = sample_run();
    s.outcomes[kThroughputConnect].verdict = Verdict::Info;  // a point for every row of the plan
    std::string bail_out;
    std::vector<checktest::TapPoint> points = checktest::parse_tap(document_of(write_tap, s), kCheckCount, &bail_out);
    ASSERT_EQ(points.size(), static_cast<size_t>(kCheckCount));
    EXPECT_EQ(bail_out, "");
    // Takes the id as an index, which holds while the points come in the order of the ids; the
    // size check above keeps it in range. points is captured by reference, so after the second
    // parse_tap below the same lambda reads the strict run.
    auto at = [&](CheckId id) { return points[static_cast<size_t>(id)]; };
    EXPECT_EQ(at(kMethodNone).id, "method.none");
    EXPECT_TRUE(at(kMethodNone).ok);
    EXPECT_FALSE(at(kConnectHalfClose).ok);
    // The detail is a double-quoted YAML scalar, so every quote and backslash of the shown text is
    // escaped once more: \xff is written with two backslashes.
    EXPECT_EQ(at(kConnectHalfClose).yaml,
              "verdict: fail\nsection: \"RFC 1928 \xc2\xa7"
              "6\"\nms: 2\ndetail: \"" +
                  std::string("\\\"quoted\\\" <b>&amp; 'it' | a\\\\b \\\\xff\\\\xfe\\\\x01 "
                              "\xc2\xa7 end\"\n"));
    EXPECT_TRUE(at(kConnectIpv6).ok);  // non-strict passes
    // An expected failure does not fail the run: "not ok" with TODO; a pass of one does.
    EXPECT_FALSE(at(kRequestUnknownCommand).ok);
    EXPECT_EQ(at(kRequestUnknownCommand).directive, "TODO");
    EXPECT_FALSE(at(kRequestUnknownAddressType).ok);
    EXPECT_EQ(at(kRequestUnknownAddressType).directive, "");
    EXPECT_TRUE(at(kBindAccept).ok);
    EXPECT_EQ(at(kBindAccept).directive, "SKIP");
    EXPECT_EQ(at(kBindForeignPeer).directive, "SKIP");

    // Under --strict, non-strict is "not ok".
    s.options.strict = true;
    points = checktest::parse_tap(document_of(write_tap, s), kCheckCount, &bail_out);
    ASSERT_EQ(points.size(), static_cast<size_t>(kCheckCount));
    EXPECT_FALSE(at(kConnectIpv6).ok);
}

TEST(Tap, AServerThatIsNotThereBailsOut) {
    CheckState& s = sample_run();
    // No check ran, so the stream has no test points, and the error text passed to write_tap must
    // come back as the reason of the bail-out.
    for (Outcome& o : s.outcomes) o.verdict = Verdict::Pending;
    s.reached = Reached::Unreachable;
    std::string bail_out;
    EXPECT_TRUE(
        checktest::parse_tap(document_of(write_tap, s, "127.0.0.1:1080: cannot connect"), kCheckCount, &bail_out)
            .empty());
    EXPECT_EQ(bail_out, "127.0.0.1:1080: cannot connect");
}

TEST(Markdown, ATableWhoseCellsStayCells) {
    std::string md = document_of(write_markdown, sample_run());
    // rfind from position 0 can match only at the start, so the result 0 means that the report
    // begins with this text.
    EXPECT_EQ(md.rfind("### sockscheck 127.0.0.1:1080\n\n| check | section | verdict | time | detail |\n"
                       "| --- | --- | --- | ---: | --- |\n| method.none | RFC 1928 \xc2\xa7"
                       "3 | pass | 2 ms | fine |\n",
                       0),
              0u)
        << md;
    // A "|" would end the cell, so it gets a backslash; angle brackets and ampersands become
    // entities, even the ampersand of an entity the server wrote itself. The backslash of a\b is
    // doubled, while those that spell out a raw byte stay single.
    EXPECT_NE(md.find("| connect.half-close | RFC 1928 \xc2\xa7"
                      "6 | **fail** | 2 ms | \"quoted\" &lt;b&gt;&amp;amp; 'it' "
                      "\\| a\\\\b \\xff\\xfe\\x01 \xc2\xa7 end |\n"),
              std::string::npos)
        << md;
    EXPECT_NE(md.find("| request.unknown-address-type | RFC 1928 \xc2\xa7"
                      "6 | **xpass** |"),
              std::string::npos);
    // The summary names neither info nor checks that never ran, so its counts add up to
    // kCheckCount - 2: the kCheckCount - 8 passes and six single ones.
    const std::string summary =
        std::string("\nsummary: ") + std::to_string(kCheckCount - 8) +
        " pass, 1 fail, 1 unsupported, 1 skipped, 1 non-strict, 1 xfail, 1 xpass (status 1)\n\n";
    // The sizes are unsigned: with a shorter report the subtraction below would wrap and substr
    // would throw instead of the test failing cleanly.
    ASSERT_GE(md.size(), summary.size());
    EXPECT_EQ(md.substr(md.size() - summary.size()), summary) << md;
}

// The status of a run, from the verdicts alone.
struct StatusCase {
    const char* name;
    std::vector<Verdict> verdicts;  // the first checks'; the rest pass
    bool strict, inconclusive, report_lost;
    Reached reached;
    ExitStatus status;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class Statuses : public testing::TestWithParam<StatusCase> {};

TEST_P(Statuses, OneFunctionDecides) {
    const StatusCase& c = GetParam();
    CheckState& s = sample_run();
    // Clears sample_run's own fail, xpass and Pending, so only the verdicts of the case count.
    for (Outcome& o : s.outcomes) o.verdict = Verdict::Pass;
    // outcomes is indexed by check id, so the verdicts land on the first ids in order; a case must
    // not list more than there are checks.
    for (size_t i = 0; i < c.verdicts.size(); ++i) s.outcomes[i].verdict = c.verdicts[i];
    s.options.strict = c.strict;
    s.inconclusive = c.inconclusive;
    s.report_lost = c.report_lost;
    s.reached = c.reached;
    EXPECT_EQ(decide_status(s), c.status);
}

// Skipped checks alone leave the run passed: SkipsAndUnsupported and Inconclusive both hold a
// skip, and the flag makes the difference. A lost report fails even a run in which everything
// passed.
INSTANTIATE_TEST_SUITE_P(
    Runs, Statuses,
    testing::Values(
        StatusCase{"AllPass", {}, false, false, false, Reached::Socks5, kExitPassed},
        StatusCase{"SkipsAndUnsupported",
                   {Verdict::Pass, Verdict::Unsupported, Verdict::Skipped, Verdict::Info},
                   false,
                   false,
                   false,
                   Reached::Socks5,
                   kExitPassed},
        StatusCase{"Fail", {Verdict::Pass, Verdict::Fail}, false, false, false, Reached::Socks5, kExitFailed},
        StatusCase{"XFailPasses", {Verdict::Pass, Verdict::XFail}, false, false, false, Reached::Socks5, kExitPassed},
        StatusCase{"XPassFails", {Verdict::Pass, Verdict::XPass}, false, false, false, Reached::Socks5, kExitFailed},
        StatusCase{"NonStrictPasses", {Verdict::NonStrict}, false, false, false, Reached::Socks5, kExitPassed},
        StatusCase{"NonStrictFailsStrict", {Verdict::NonStrict}, true, false, false, Reached::Socks5, kExitFailed},
        StatusCase{
            "Inconclusive", {Verdict::Pass, Verdict::Skipped}, false, true, false, Reached::Socks5, kExitInconclusive},
        // A failure that was seen is the stronger news.
        StatusCase{"FailBeforeInconclusive", {Verdict::Fail}, false, true, false, Reached::Socks5, kExitFailed},
        StatusCase{"ReportLost", {}, false, false, true, Reached::Socks5, kExitFailed},
        StatusCase{"Unreachable", {}, false, false, false, Reached::Unreachable, kExitUnreachable},
        StatusCase{"NotSocks5", {}, false, false, false, Reached::NotSocks5, kExitUnreachable}));

// The verdict a check ends with: --require, then, after the run, the expected failures.
struct MappingCase {
    const char* name;
    Verdict given;
    bool required, expected, strict;
    Verdict shown;
    const char* detail;
    Selection selection = Selection::Run;
};

void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }

class Mapping : public testing::TestWithParam<MappingCase> {};

TEST_P(Mapping, FinishCheck) {
    const MappingCase& c = GetParam();
    CheckState& s = sample_run();
    s.options.json = true;  // no line on standard output
    s.options.required[kConnectIpv6] = c.required;
    s.options.expected_failure[kConnectIpv6] = c.expected;
    s.options.strict = c.strict;
    s.selection[kConnectIpv6] = c.selection;
    begin_check(s, kConnectIpv6);
    finish_check(s, kConnectIpv6, c.given, "%s", "REP 2");
    // Comes second, so it sees what --require made of the verdict: in RequiredAndExpected the
    // Unsupported has become a Fail with "required, but unsupported: " before its detail, and that
    // Fail turns into XFail with the detail kept.
    apply_expected_failures(s);
    EXPECT_EQ(s.outcomes[kConnectIpv6].verdict, c.shown);
    EXPECT_STREQ(s.outcomes[kConnectIpv6].detail, c.detail);
}

// An expected failure goes by whether the verdict would fail the run: NonStrict counts as a pass
// and becomes XPass, but under strict it counts as a failure and becomes XFail. Unsupported is
// neither and stays, unless --require has made it a Fail.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, Mapping,
    testing::Values(MappingCase{"PassStays", Verdict::Pass, false, false, false, Verdict::Pass, "REP 2"},
                    MappingCase{"ExpectedFail", Verdict::Fail, false, true, false, Verdict::XFail, "REP 2"},
                    MappingCase{"ExpectedPass", Verdict::Pass, false, true, false, Verdict::XPass, "REP 2"},
                    MappingCase{"ExpectedNonStrict", Verdict::NonStrict, false, true, false, Verdict::XPass, "REP 2"},
                    MappingCase{"ExpectedNonStrictStrict", Verdict::NonStrict, false, true, true, Verdict::XFail,
                                "REP 2"},
                    MappingCase{"ExpectedUnsupportedStays", Verdict::Unsupported, false, true, false,
                                Verdict::Unsupported, "REP 2"},
                    MappingCase{"RequiredSkipped", Verdict::Skipped, true, false, false, Verdict::Fail,
                                "required, but skipped: REP 2"},
                    MappingCase{"RequiredAndExpected", Verdict::Unsupported, true, true, false, Verdict::XFail,
                                "required, but unsupported: REP 2"},
                    // --skip or --only wins over --require: the check was left out on purpose.
                    MappingCase{"RequiredButLeftOut", Verdict::Skipped, true, false, false, Verdict::Skipped, "REP 2",
                                Selection::LeftOutBySkip}));

TEST(Document, TimesAndAFullBuffer) {
    char text[40];
    rfc3339_utc(0, text, sizeof text);
    EXPECT_STREQ(text, "1970-01-01T00:00:00.000Z");
    rfc3339_utc(1709208000999, text, sizeof text);  // a leap day
    EXPECT_STREQ(text, "2024-02-29T12:00:00.999Z");
    rfc3339_utc(4102444799000, text, sizeof text);
    EXPECT_STREQ(text, "2099-12-31T23:59:59.000Z");
    static Document d;
    clear(d);
    std::string big(kDocumentSize / 2, 'x');
    put(d, big.c_str());
    EXPECT_FALSE(d.overflow);
    put(d, big.c_str());
    // The two halves have filled the buffer by now, so this single byte cannot fit: the flag must
    // be set and length must stay at kDocumentSize.
    put(d, "y");
    EXPECT_TRUE(d.overflow);
    EXPECT_EQ(d.length, kDocumentSize);  // nothing past the end, and the overflow is known
}

}  // namespace
