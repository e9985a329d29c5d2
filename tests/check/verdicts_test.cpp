// sockscheck against real servers: each gives its known verdict table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "tests/check/support.h"
#include "tests/harness/servers.h"

using namespace checktest;
using harness::SocksServer;

namespace {

// One server's expected run: the first three fields choose how the server is started and which
// options sockscheck gets, the last two are what its output must then show.
struct Known {
    SocksServer::Kind kind;
    bool with_user;  // the server asks for user name and password
    bool with_ftp;
    // The test indexes this by the position in kChecks, so each row needs exactly as many entries
    // as kChecks has, and a check added or moved there changes all the rows here.
    std::vector<std::string> verdicts;  // one per check, in the order of kChecks
    // The counts leave out the info verdicts: Dante's row has 39 entries, of which 20 + 2 + 2 + 10
    // = 34 are counted here and 5 are info.
    std::string summary;
};

// googletest finds this by argument-dependent lookup when it prints a parameter; without it a
// Known would be shown as raw bytes.
void PrintTo(const Known& k, std::ostream* os) { *os << SocksServer::name(k.kind); }

// What each server's run shows today, found by running it.
const Known kKnown[] = {
    {SocksServer::Dante,
     false,
     true,
     {"pass",    "pass", "info", "skipped", "skipped", "skipped", "skipped",     "skipped", "skipped", "pass",
      "pass",    "pass", "pass", "pass",    "pass",    "skipped", "pass",        "fail",    "fail",    "pass",
      "pass",    "pass", "pass", "pass",    "pass",    "pass",    "pass",        "pass",    "pass",    "unsupported",
      "skipped", "info", "info", "skipped", "skipped", "pass",    "unsupported", "info",    "info"},
     "summary: 20 pass, 2 fail, 2 unsupported, 10 skipped"},
    {SocksServer::Microsocks,
     false,
     false,
     {"pass",        "pass",    "info",    "skipped",    "skipped",     "skipped",     "skipped", "skipped",
      "skipped",     "pass",    "fail",    "fail",       "pass",        "pass",        "pass",    "skipped",
      "non-strict",  "pass",    "pass",    "non-strict", "fail",        "unsupported", "skipped", "skipped",
      "unsupported", "skipped", "skipped", "skipped",    "skipped",     "skipped",     "skipped", "info",
      "info",        "skipped", "skipped", "skipped",    "unsupported", "info",        "info"},
     "summary: 8 pass, 3 fail, 3 unsupported, 18 skipped, 2 non-strict"},
    {SocksServer::Lab,
     true,
     true,
     {"unsupported", "pass", "info", "pass",        "pass",    "pass",    "pass",    "skipped", "pass",    "pass",
      "pass",        "pass", "pass", "unsupported", "pass",    "skipped", "pass",    "pass",    "pass",    "skipped",
      "skipped",     "pass", "pass", "unsupported", "fail",    "skipped", "skipped", "skipped", "skipped", "skipped",
      "skipped",     "info", "info", "skipped",     "skipped", "pass",    "pass",    "info",    "info"},
     "summary: 18 pass, 1 fail, 3 unsupported, 12 skipped"},
};

class Verdicts : public testing::TestWithParam<Known> {};

// Runs once per row of kKnown: starts the FTP server and the SOCKS server, runs sockscheck against
// them, then compares the printed table line by line, the summary, the exit status and standard
// error.
TEST_P(Verdicts, TableAndStatus) {
    const Known& k = GetParam();
    // vsftpd is asked for even by a row without with_ftp, since the test starts it for every row
    // and passes its address on only where the row says so.
    if (!SocksServer::available(k.kind) || !harness::Vsftpd::available()) GTEST_SKIP() << "server not installed";
    // The lab's relay pings through a raw ICMP socket.
    if (k.kind == SocksServer::Lab && geteuid() != 0) GTEST_SKIP() << "the lab's relay needs root";
    harness::Vsftpd ftp(harness::next_loopback_address());
    ASSERT_TRUE(ftp.start());
    SocksServer server(k.kind, harness::next_loopback_address(), k.with_user ? "kituser" : "",
                       k.with_user ? "kitpass" : "");
    ASSERT_TRUE(server.start());
    std::string foreign = harness::next_loopback_address();
    // The foreign address is part of the expected table: without it bind.foreign-peer has the
    // detail "no --foreign given", as the Dante run in VerdictDetails shows.
    std::vector<std::string> args = {"--timeout", "2", "--foreign", foreign};
    // Only the user name goes on the command line; the password is passed in the environment, as
    // SOCKSCHECK_PASSWORD, when the program is started.
    if (k.with_user) args.insert(args.end(), {"-u", "kituser", "--kit-auth"});
    if (k.with_ftp) args.insert(args.end(), {"--ftp", ftp.address()});
    args.push_back(server.address());
    harness::ProgramRun run(kSockscheck, args, {kit_path(), "SOCKSCHECK_PASSWORD=kitpass"});
    harness::RunResult r = run.finish(150000);

    std::vector<Line> lines = table_lines(r.out);
    // Fatal, because the loop below reads lines[i] for every check; a run cut short stops here
    // with its output shown.
    ASSERT_EQ(lines.size(), kChecks.size()) << r.out << r.err;
    for (size_t i = 0; i < kChecks.size(); ++i) {
        EXPECT_EQ(lines[i].name, kChecks[i]);
        EXPECT_EQ(lines[i].verdict, k.verdicts[i]) << lines[i].name << ": " << lines[i].detail;
    }
    // The newlines on both sides make this a match of the whole line. Without the last one, a row
    // ending in "18 skipped" would also match microsocks' line, which goes on with ", 2
    // non-strict".
    EXPECT_NE(r.out.find("\n" + k.summary + "\n"), std::string::npos) << r.out;
    // The same status fits all three rows because each holds at least one fail.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    // The password never shows, and travels only as RFC 1929 and the kit's form ask.
    EXPECT_EQ(r.out.find("kitpass"), std::string::npos);
}

// The function gives each test its suffix from the server's kind, so two rows of one kind would
// make two tests of the same name, which googletest refuses.
INSTANTIATE_TEST_SUITE_P(Servers, Verdicts, testing::ValuesIn(kKnown),
                         [](const testing::TestParamInfo<Known>& p) { return SocksServer::name(p.param.kind); });

// The details that name what decided a verdict, on the servers that show them.
TEST(VerdictDetails, DanteAndMicrosocksSayWhy) {
    if (!SocksServer::available(SocksServer::Dante) || !SocksServer::available(SocksServer::Microsocks)) {
        GTEST_SKIP() << "Dante or microsocks not installed";
    }
    // Neither server gets a user here, and the runs below pass neither --foreign nor --ftp, so the
    // details may differ from those behind the table above.
    SocksServer dante(SocksServer::Dante, harness::next_loopback_address());
    SocksServer micro(SocksServer::Microsocks, harness::next_loopback_address());
    ASSERT_TRUE(dante.start());
    ASSERT_TRUE(micro.start());
    auto d = harness::run_program(kSockscheck, {"--timeout", "2", dante.address()}, "", 120000);
    auto m = harness::run_program(kSockscheck, {"--timeout", "2", micro.address()}, "", 120000);
    EXPECT_EQ(line_of(d.out, "method.unacceptable").detail, "05 ff, then closed");
    EXPECT_EQ(line_of(d.out, "connect.ipv4").detail, "REP 0, 1 MiB each way byte-identical");
    EXPECT_EQ(line_of(d.out, "connect.refused").detail, "REP 5 (connection refused)");
    EXPECT_EQ(line_of(d.out, "request.unknown-command").detail, "the server closed the connection without a reply");
    EXPECT_EQ(line_of(d.out, "bind.foreign-peer").detail, "no --foreign given");
    EXPECT_EQ(line_of(d.out, "udp.fragment-dropped").detail,
              "the FRAG 1 datagram was dropped, the FRAG 0 one after it came through");
    // How much came back before the close is the kernel's timing; that both ends saw it is not.
    std::string half = line_of(m.out, "connect.half-close").detail;
    EXPECT_EQ(half.rfind("the connection closed at the client's shutdown, with ", 0), 0u) << half;
    // 49 is the length of the expected tail, from " of" to the closing bracket, and has to change
    // with that text. The byte count between head and tail is left unchecked.
    EXPECT_EQ(half.substr(half.size() - 49), " of 4096 bytes echoed (the echo peer saw the end)") << half;
    EXPECT_EQ(line_of(m.out, "bind.accept").detail, "REP 7 (command not supported)");
    EXPECT_EQ(line_of(m.out, "udp.echo").detail, "REP 7 (command not supported)");
    EXPECT_EQ(line_of(m.out, "udp.ends-with-tcp").detail, "needs udp.echo (unsupported)");
    EXPECT_EQ(line_of(m.out, "request.unknown-address-type").detail, "REP 8 (address type not supported)");
    // The figures: the spread of three samples, and the tail beside the median.
    const std::regex latency(R"(median \d+\.\d\d ms, p90 \d+\.\d\d, min \d+\.\d\d, max \d+\.\d\d over 20 CONNECTs)");
    // The last group is optional: a noisy machine adds the remark about rough figures, and the
    // test accepts the line with or without it.
    const std::regex throughput(
        R"(\d+\.\d MB/s through the server, \d+\.\d MB/s straight to the peer \(median of 3 x 64 MiB one way, )"
        R"(spread \d+ %\)(; the samples spread over 20 %, so the figures are rough)?)");
    // regex_match needs the whole detail to fit, so text added before or after the figures fails
    // for either server.
    for (const std::string* out : {&d.out, &m.out}) {
        EXPECT_TRUE(std::regex_match(line_of(*out, "latency.connect").detail, latency)) << *out;
        EXPECT_TRUE(std::regex_match(line_of(*out, "throughput.connect").detail, throughput)) << *out;
    }
}

// For CI: the same verdicts as one JSON document.
TEST(Json, OneDocumentWithEveryCheck) {
    if (!SocksServer::available(SocksServer::Microsocks)) GTEST_SKIP() << "no microsocks";
    SocksServer server(SocksServer::Microsocks, harness::next_loopback_address());
    ASSERT_TRUE(server.start());
    harness::ProgramRun run(kSockscheck, {"--json", "--timeout", "2", server.address()}, {kit_path()});
    harness::RunResult r = run.finish(120000);
    // Fixes the start of the document: the server is shown with port 1080 although it was given
    // without one, and method.none is the first check.
    EXPECT_EQ(r.out.rfind("{\"server\": \"" + server.address() +
                              ":1080\", \"checks\": [\n  {\"name\": \"method.none\", "
                              "\"verdict\": \"pass\", \"ms\": ",
                          0),
              0u)
        << r.out;
    for (const std::string& name : kChecks) {
        EXPECT_NE(r.out.find("{\"name\": \"" + name + "\", \"verdict\": \""), std::string::npos) << name;
    }
    EXPECT_NE(r.out.find("{\"name\": \"bind.accept\", \"verdict\": \"unsupported\", \"ms\": "), std::string::npos);
    EXPECT_NE(r.out.find("\"detail\": \"REP 7 (command not supported)\"}"), std::string::npos);
    // The counts agree with the microsocks row of kKnown, with info given as well: 8 + 3 + 3 + 18
    // + 5 + 2 = 39, one for each check.
    EXPECT_NE(
        r.out.find("],\n \"summary\": {\"pass\": 8, \"fail\": 3, \"unsupported\": 3, \"skipped\": 18, \"info\": 5, "
                   "\"non-strict\": 2, \"xfail\": 0, \"xpass\": 0, \"inconclusive\": false, \"status\": 1},\n"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("summary: "), std::string::npos) << "no table beside the document";
    EXPECT_EQ(r.status, 1);
}

}  // namespace
