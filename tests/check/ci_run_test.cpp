// sockscheck as a CI job runs it, against microsocks (which fails
// connect.half-close): the expected failures, --only and its gate, the
// inconclusive run of a server that wants authentication, and the reports a
// real run writes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/check/support.h"
#include "tests/check/tap_grammar.h"
#include "tests/harness/servers.h"

using namespace checktest;
using harness::SocksServer;

namespace {

class CiRun : public testing::Test {
  protected:
    void SetUp() override {
        if (!SocksServer::available(SocksServer::Microsocks)) GTEST_SKIP() << "no microsocks";
        unsetenv("SOCKSCHECK_PASSWORD");
        unsetenv("GITHUB_STEP_SUMMARY");
    }
    harness::RunResult check(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        harness::ProgramRun run(kSockscheck, args, env);
        return run.finish(120000);
    }
    std::string last_line(const std::string& out) {
        size_t end = out.find_last_not_of('\n');
        if (end == std::string::npos) return "";
        size_t begin = out.rfind('\n', end);
        return out.substr(begin == std::string::npos ? 0 : begin + 1,
                          end + 1 - (begin == std::string::npos ? 0 : begin + 1));
    }
    harness::TempDir dir_;
};

TEST_F(CiRun, ExpectedFailuresKeepTheJobGreenUntilTheyPass) {
    SocksServer server(SocksServer::Microsocks, harness::next_loopback_address());
    ASSERT_TRUE(server.start());
    std::string file = dir_.file("expected");
    harness::write_file(file, "# microsocks closes both ways at the client's shutdown\nconnect.half-close\n");
    auto r = check({"--timeout=2", "--only", "connect.*", "--expected-failures", file, server.address()});
    EXPECT_EQ(line_of(r.out, "connect.half-close").verdict, "xfail") << r.out;
    // --only runs the gate and nothing else that it did not name.
    EXPECT_EQ(line_of(r.out, "method.none").verdict, "pass");
    EXPECT_EQ(line_of(r.out, "method.unacceptable").verdict, "skipped");
    EXPECT_EQ(line_of(r.out, "method.unacceptable").detail, "--only");
    EXPECT_EQ(line_of(r.out, "connect.ipv4").verdict, "pass");
    EXPECT_EQ(last_line(r.out), "summary: 5 pass, 0 fail, 0 unsupported, 16 skipped, 1 xfail");
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    // A listed check that passes is stale: xpass fails the run.
    harness::write_file(file, "connect.half-close\nconnect.ipv4\n");
    r = check(
        {"--timeout", "2", "--only=connect.ipv4,connect.half-close", "--expected-failures=" + file, server.address()});
    EXPECT_EQ(line_of(r.out, "connect.ipv4").verdict, "xpass") << r.out;
    // What needs connect.ipv4 still runs: it passed, though it was listed.
    EXPECT_EQ(line_of(r.out, "connect.half-close").verdict, "xfail") << r.out;
    EXPECT_EQ(last_line(r.out), "summary: 1 pass, 0 fail, 0 unsupported, 19 skipped, 1 xfail, 1 xpass");
    EXPECT_EQ(r.status, 1) << r.err;
}

TEST_F(CiRun, AServerThatWantsAuthenticationWithoutUIsInconclusive) {
    SocksServer server(SocksServer::Microsocks, harness::next_loopback_address(), "kituser", "kitpass");
    ASSERT_TRUE(server.start());
    auto r = check({"--timeout", "2", "--skip", "kit.*,throughput.*", server.address()});
    std::string summary = last_line(r.out);
    EXPECT_EQ(summary.rfind("summary: ", 0), 0u) << r.out;
    EXPECT_NE(summary.find(" — inconclusive: connect.ipv4 skipped: "), std::string::npos) << summary;
    EXPECT_EQ(r.status, 4) << r.out << r.err;

    // Checks left out on purpose never make a run inconclusive.
    r = check({"--timeout", "2", "--only", "method.*", server.address()});
    EXPECT_EQ(last_line(r.out).find("inconclusive"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    // The URL's user is -u's.
    r = check({"--timeout", "2", "--only", "auth.rfc1929,connect.ipv4", "socks5://kituser@" + server.address()},
              {"SOCKSCHECK_PASSWORD=kitpass"});
    EXPECT_EQ(line_of(r.out, "auth.rfc1929").verdict, "pass") << r.out;
    EXPECT_EQ(line_of(r.out, "connect.ipv4").verdict, "pass") << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(CiRun, OneRunWritesTapJunitAndTheStepSummary) {
    SocksServer server(SocksServer::Microsocks, harness::next_loopback_address());
    ASSERT_TRUE(server.start());
    std::string junit = dir_.file("sockscheck.xml"), step = dir_.file("step.md");
    harness::write_file(step, "earlier step\n");
    auto r = check(
        {"--tap", "--junit", junit, "--timeout", "2", "--skip", "kit.*,throughput.*,udp.*", "--", server.address()},
        {"GITHUB_STEP_SUMMARY=" + step});
    EXPECT_EQ(r.status, 1) << r.out << r.err;  // connect.half-close
    std::string bail_out;
    std::vector<TapPoint> points = parse_tap(r.out, static_cast<int>(kChecks.size()), &bail_out);
    ASSERT_EQ(points.size(), kChecks.size()) << r.out;
    for (size_t i = 0; i < kChecks.size(); ++i) EXPECT_EQ(points[i].id, kChecks[i]);
    EXPECT_FALSE(points[check::kConnectHalfClose].ok);
    EXPECT_EQ(points[check::kUdpEcho].directive, "SKIP");
    EXPECT_EQ(bail_out, "");

    auto valid = harness::run_program("/usr/bin/xmllint", {"--noout", junit}, "", 10000);
    EXPECT_EQ(valid.status, 0) << valid.err;
    auto failed =
        harness::run_program("/usr/bin/xmllint", {"--xpath", "string(//testcase[failure]/@name)", junit}, "", 10000);
    EXPECT_EQ(failed.out.substr(0, failed.out.find('\n')), "connect.half-close");

    std::string md = harness::read_file(step);
    EXPECT_EQ(md.rfind("earlier step\n### sockscheck " + server.address() + ":1080\n\n", 0), 0u) << md;
    EXPECT_NE(md.find("| connect.half-close | RFC 1928 §6 | **fail** |"), std::string::npos) << md;
}

// A summary page that cannot be written is said, and the job does not go green.
TEST_F(CiRun, AReportThatCannotBeWrittenFailsTheRun) {
    SocksServer server(SocksServer::Microsocks, harness::next_loopback_address());
    ASSERT_TRUE(server.start());
    auto r = check({"--timeout", "2", "--only", "method.none", server.address()},
                   {"GITHUB_STEP_SUMMARY=/nonexistent/step.md"});
    EXPECT_EQ(line_of(r.out, "method.none").verdict, "pass") << r.out;
    EXPECT_EQ(r.err, "sockscheck: GITHUB_STEP_SUMMARY: \"/nonexistent/step.md\" could not be written whole\n");
    EXPECT_EQ(r.status, 1) << r.err;
}

TEST_F(CiRun, NoServerStillWritesItsReports) {
    std::string junit = dir_.file("sockscheck.xml");
    // Nothing listens there.
    std::string address = harness::next_loopback_address();
    auto r = check({"--json", "--junit", junit, "--timeout", "1", address + ":9"});
    EXPECT_EQ(r.status, 3) << r.err;
    auto json = harness::run_program("/usr/bin/jq", {"-r", ".summary.status, .error"}, r.out, 10000);
    EXPECT_EQ(json.out, "3\n" + address + ":9: cannot connect to the server: Connection refused\n") << r.out;
    auto errors =
        harness::run_program("/usr/bin/xmllint", {"--xpath", "string(//testsuite/@errors)", junit}, "", 10000);
    EXPECT_EQ(errors.out.substr(0, 1), "1") << harness::read_file(junit);
}

}  // namespace
