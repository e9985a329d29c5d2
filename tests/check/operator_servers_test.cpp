// The operators' checks against the real servers of the tests: what each
// server does at the edges where servers fail their users, as found by hand
// and held here (microsocks holds 4 KiB messages 44 ms, the lab server
// refuses BIND to 0.0.0.0:0, Dante closes a silent client after 30 s).
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <thread>

#include "tests/check/operator_support.h"
#include "tests/check/support.h"
#include "tests/harness/servers.h"

using namespace checktest;
using harness::SocksServer;

namespace {

// Runs the check program against Dante, microsocks and the lab server, and holds the lines it
// prints to tables of verdicts and detail patterns. Each test takes a loopback address, starts the
// server there, runs the program with --only, and compares its output through line_of() and
// detail_matches(). The quick checks share one run per server; the slow ones use two runs at once,
// since they wait for the server to give up on a client. The last test starts its own binary again
// in a network namespace, because there a server is made to look a name up. usable() decides
// beforehand whether a server can run on this machine.
const std::string kNewChecks =
    "method.gssapi,auth.version-byte,auth.long-credentials,auth.empty-password,connect.half-close-remote,"
    "connect.unresolvable,connect.message-latency,request.pipelined,request.segmented,bind.wildcard,udp.domain,"
    "udp.ipv6,reply.bound-address,socks4.on-v5-port";
// A user name and a password of 255 bytes each, the most RFC 1929 carries.
const std::string kLongUser(255, 'L');
// Set in the environment of every NewChecks run, also for servers that do not know it. The skip
// "no --long-user given" therefore comes from the missing option, not from a missing password.
const std::string kLongPassword(255, 'P');

// One line expected of the program. The verdict must be equal, while the detail is a pattern that
// has to match the whole text, so a longer or shorter detail fails too.
struct Expect {
    std::string check, verdict, detail;  // detail as operator_support.h's detail_matches reads it
};

// Which credentials the server is started with and the client is given. SystemUser makes an
// account on the machine for the run; LongUser takes the two 255-byte strings and adds
// --long-user; None leaves both strings empty, and then no -u is passed.
enum class Auth { None, SystemUser, LongUser };

// A server, how it is started, and the lines looked at. Every row runs all of kNewChecks, but only
// the checks listed in `expected` are compared, so a check left out of a row may have any verdict
// there. The name ends up in the test's name: it must be unique in the table and made of letters,
// digits and underscores.
struct Known {
    const char* name;
    SocksServer::Kind kind;
    Auth auth;
    std::vector<Expect> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Known.
// Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const Known& k, std::ostream* os) { *os << k.name; }

// The strings from here on are copied into kKnown while the program starts. Objects of one file
// are initialised from top to bottom, so a string moved below the table would be read before it is
// built. Parentheses and dots need no escaping here, as detail_matches() does that.
const std::string kGssapiNo = "05 ff: GSSAPI is not offered (RFC 1928 says compliant servers MUST)";
const std::string kRemotePass = "the far end closed its side first; the client's 4096 bytes after it still reached it";
// {x} wants a decimal point: "0.1" and "44.0" match, "44" does not. The microsocks row puts this
// whole text in parentheses behind its own sentence.
const std::string kMedians = "medians: 1 byte {x} ms, 1 KiB {x} ms, 4 KiB {x} ms, 16 KiB {x} ms, 64 KiB {x} ms";
const std::string kPipelinedPass = "greeting, request and 64 bytes in one send: both replies and the echo came back";
// The 13 bytes are a greeting with one method, 05 01 00, and an IPv4 CONNECT request of 4 + 4 + 2
// = 10 bytes.
const std::string kSegmentedPass = "greeting and request a byte per segment (13, 5 ms apart): answered, echo whole";
// Expected of the servers started with LongUser. Dante with a user still accepts method 0, so its
// row has the ordinary pass for request.pipelined instead.
const std::string kFormsWantAuth = "the server wants authentication: these forms offer method 0 alone";
// Each {n} is matched by itself, so the ports of the two replies may differ. {server} stands for
// the same address both times.
const std::string kBoundBothServer =
    "CONNECT reply BND {server}:{n} (the address the client connected to); BIND reply BND {server}:{n} (the address "
    "the "
    "client connected to)";
const std::string kNoLookups = "no --lookups: the server would look a name up beyond this host";
const std::string kNoUser = "no -u given";
const std::string kNoLongUser = "no --long-user given (its password from SOCKSCHECK_LONG_PASSWORD)";
const std::string kVersionOne = "01 00: the reply's version is 1, as RFC 1929 has it";
const std::string kEmptyRefused = "01 01: the empty password refused";
const std::string kLongPass = "a 255-byte user name and 255-byte password accepted, then CONNECT worked";
const std::string kRep7 = "REP 7 (command not supported)";

// Found by running each server, and checked against what it does: microsocks
// reads a greeting in one receive and ends both sides at either's end;
// Dante's rules of the tests carry UDP to 127.0.0.0/8 alone.
const Known kKnown[] = {
    {"Dante",
     SocksServer::Dante,
     Auth::None,
     {{"method.gssapi", "info", kGssapiNo},
      {"auth.version-byte", "skipped", kNoUser},
      {"auth.long-credentials", "skipped", kNoLongUser},
      {"auth.empty-password", "skipped", kNoUser},
      {"connect.half-close-remote", "pass", kRemotePass},
      {"connect.unresolvable", "skipped", kNoLookups},
      {"connect.message-latency", "pass", kMedians},
      {"request.pipelined", "pass", kPipelinedPass},
      {"request.segmented", "pass", kSegmentedPass},
      {"bind.wildcard", "pass", "BIND with DST 0.0.0.0:0: BND {server}:{n}, the connection to it reported"},
      {"udp.domain", "pass", "a datagram naming the echo peer as localhost (ATYP 3) came back through the relay"},
      {"udp.ipv6", "unsupported",
       "a datagram to [::1]:{n} (ATYP 4) was dropped (no echo within 2 s), where ATYP 1 works"},
      {"reply.bound-address", "info", kBoundBothServer},
      {"socks4.on-v5-port", "info", "a SOCKS 4 request granted ({h}): the port speaks SOCKS 4 too"}}},
    {"DanteWithUser",
     SocksServer::Dante,
     Auth::SystemUser,
     {{"auth.version-byte", "pass", kVersionOne},
      {"auth.long-credentials", "skipped", kNoLongUser},
      {"auth.empty-password", "pass", kEmptyRefused},
      // "username none": method 0 is offered too.
      {"request.pipelined", "pass", kPipelinedPass}}},
    {"microsocks",
     SocksServer::Microsocks,
     Auth::None,
     {{"method.gssapi", "info", kGssapiNo},
      {"connect.half-close-remote", "fail",
       "after the far end closed its side the server ended the client's too: 0 of 4096 bytes reached it"},
      {"connect.unresolvable", "skipped", kNoLookups},
      {"connect.message-latency", "non-strict",
       "4 KiB messages wait {n} ms: the server holds a segment until the ACK (" + kMedians + ")"},
      {"request.pipelined", "non-strict",
       "greeting, request and data in one send: no answer within 2 s after the CONNECT request"},
      {"request.segmented", "fail",
       "the server closed the connection after {n} of 13 bytes sent a byte per segment: it takes a greeting only "
       "whole"},
      {"bind.wildcard", "unsupported",
       "REP 7 (command not supported) for BIND with DST 0.0.0.0:0, the form client libraries send"},
      {"udp.domain", "unsupported", kRep7},
      {"udp.ipv6", "unsupported", kRep7},
      {"reply.bound-address", "info",
       "CONNECT reply BND 0.0.0.0:0 (unspecified: a client must put the server's address in its place); BIND reply "
       "REP 7 (command not supported)"},
      {"socks4.on-v5-port", "info", "a SOCKS 4 request answered 05 ff"}}},
    {"microsocksWithUser",
     SocksServer::Microsocks,
     Auth::LongUser,
     {{"auth.version-byte", "pass", kVersionOne},
      {"auth.long-credentials", "pass", kLongPass},
      {"auth.empty-password", "pass", kEmptyRefused},
      {"request.pipelined", "skipped", kFormsWantAuth}}},
    {"labsocks",
     SocksServer::Lab,
     Auth::None,
     {{"method.gssapi", "info", kGssapiNo},
      {"connect.half-close-remote", "pass", kRemotePass},
      {"connect.message-latency", "pass", kMedians},
      {"request.pipelined", "pass", kPipelinedPass},
      {"request.segmented", "pass", kSegmentedPass},
      {"bind.wildcard", "unsupported",
       "REP 2 (connection not allowed by ruleset) for BIND with DST 0.0.0.0:0, the form client libraries send"},
      // Its relay carries ICMP echo alone.
      {"udp.domain", "fail",
       "a datagram naming the echo peer as localhost (ATYP 3) was dropped, and so was an ATYP 1 datagram after it (no "
       "echo within 2 s): the relay relays nothing"},
      {"reply.bound-address", "info", kBoundBothServer},
      {"socks4.on-v5-port", "info", "a SOCKS 4 request: the server closed the connection"}}},
    {"labsocksWithUser",
     SocksServer::Lab,
     Auth::LongUser,
     {{"auth.version-byte", "pass", kVersionOne},
      {"auth.long-credentials", "pass", kLongPass},
      {"auth.empty-password", "pass", kEmptyRefused},
      {"request.segmented", "skipped", kFormsWantAuth}}},
};

// Whether the server is installed and this user may run it. As an ordinary user microsocks is
// still usable, while Dante and the lab server are not even when installed. Callers ask this
// before they start anything, and skip on false.
bool usable(SocksServer::Kind kind) {
    // The lab's relay pings through a raw ICMP socket; Dante reads the password database.
    return SocksServer::available(kind) && (kind == SocksServer::Microsocks || geteuid() == 0);
}

// Compares the listed checks with the output of one run. It uses EXPECT, not ASSERT, so one wrong
// line does not hide the others; the detail printed with each failure shows what the server did.
// `server` is the bare address put in for {server}, without a port.
void expect_lines(const std::string& out, const std::vector<Expect>& expected, const std::string& server) {
    for (const Expect& e : expected) {
        Line line = line_of(out, e.check);
        EXPECT_EQ(line.verdict, e.verdict) << e.check << ": " << line.detail;
        EXPECT_TRUE(detail_matches(line.detail, e.detail, server)) << e.check << ": " << line.detail;
    }
}

class OperatorServers : public testing::TestWithParam<Known> {};

// One run of all the new checks against one server. Credentials are settled first, because the
// server is started with them and the program must be given the same ones.
TEST_P(OperatorServers, NewChecks) {
    const Known& k = GetParam();
    if (!usable(k.kind)) GTEST_SKIP() << "server not installed, or not root";
    // Declared out here and not in the branch, so that the object lives through the whole run. As
    // it stands before the server, it is also destroyed after it.
    std::unique_ptr<harness::SystemUser> system_user;
    std::string user, password;
    if (k.auth == Auth::SystemUser) {
        system_user = std::make_unique<harness::SystemUser>();
        // An account that could not be made says nothing about the server, so the row is skipped
        // and not failed.
        if (!system_user->made()) GTEST_SKIP() << "no system user";
        user = system_user->name();
        password = system_user->password();
    } else if (k.auth == Auth::LongUser) {
        user = kLongUser;
        password = kLongPassword;
    }
    std::string address = harness::next_loopback_address();
    SocksServer server(k.kind, address, user, password);
    ASSERT_TRUE(server.start());
    // The timeout of 2 s is what the expected details quote, as in "no echo within 2 s". A change
    // here has to be made in the tables too.
    std::vector<std::string> args = {"--timeout", "2", "--only", kNewChecks};
    // The command line carries the user name alone; the password goes through SOCKSCHECK_PASSWORD
    // below.
    if (!user.empty()) args.insert(args.end(), {"-u", user});
    // The server is started with a single pair of credentials, so the long pair serves for -u and
    // --long-user alike.
    if (k.auth == Auth::LongUser) args.insert(args.end(), {"--long-user", kLongUser});
    args.push_back(address);
    harness::ProgramRun run(
        kSockscheck, args,
        {"PATH=/nonexistent", "SOCKSCHECK_PASSWORD=" + password, "SOCKSCHECK_LONG_PASSWORD=" + kLongPassword});
    harness::RunResult r = run.finish(120000);
    // The exit status is not compared in this test: some rows expect the verdict fail, and the
    // table has no field for a status.
    expect_lines(r.out, k.expected, address);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "");
    // The guard is needed for the rows without credentials: find() of an empty string returns 0,
    // not npos, so the expectation would fail on any output.
    if (!password.empty()) {
        EXPECT_EQ(r.out.find(password), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, OperatorServers, testing::ValuesIn(kKnown),
                         [](const testing::TestParamInfo<Known>& p) { return std::string(p.param.name); });

// ------------------------------------------------------------ --slow

struct Slow {
    const char* name;
    SocksServer::Kind kind;
    // The order matters here, as the test takes the entries by index: silent-client first,
    // stalled-greeting second, udp.idle-keep third.
    std::vector<Expect> expected;
    // Sits a little under the time the server is expected to wait, 29 for the 30 s of Dante, so
    // that rounding or an early timer does not fail the row. With 0 no bound is checked, and the
    // "still open" detail is the whole expectation.
    double closes_after;  // at the soonest, in seconds; 0: never within the limit
};

void PrintTo(const Slow& k, std::ostream* os) { *os << k.name; }

// The 0 is literal: a server that sent even one byte before it closed does not match.
const std::string kClosed = "the server closed the connection after {x} s (0 bytes came before)";

// The "35 s" in the microsocks row is the --slow-limit that the test passes, so the two must
// change together.
const Slow kSlow[] = {
    {"Dante",
     SocksServer::Dante,
     {{"timeout.silent-client", "info", kClosed},
      {"timeout.stalled-greeting", "info", kClosed},
      {"udp.idle-keep", "pass", "the association, silent for 10 s, still relays"}},
     29},
    {"microsocks",
     SocksServer::Microsocks,
     {{"timeout.silent-client", "info", "still open after 35 s, the limit given (0 bytes came)"},
      // It answers half a greeting with its method, and waits on.
      {"timeout.stalled-greeting", "info", "still open after 35 s, the limit given (2 bytes came)"},
      {"udp.idle-keep", "unsupported", kRep7}},
     0},
    {"labsocks",
     SocksServer::Lab,
     {{"timeout.silent-client", "info", kClosed},
      {"timeout.stalled-greeting", "info", kClosed},
      {"udp.idle-keep", "fail",
       "no datagram came back after 10 s of silence, nor on a new association without it (no echo within 2 s)"}},
     9.5},
};

// The seconds a "closed the connection after N s" detail names.
double seconds_in(const std::string& detail) {
    // " after " is 7 characters long, so the number starts at + 7: "closed the connection after
    // 30.1 s (0 bytes..." gives 30.1, as atof stops at the space. Without the word the result is
    // -1, which is below every bound and so fails the comparison.
    size_t at = detail.find(" after ");
    return at == std::string::npos ? -1 : std::atof(detail.c_str() + at + 7);
}

class SlowChecks : public testing::TestWithParam<Slow> {};

// Runs the three slow checks against one server, and holds the times reported to a lower bound
// where the row has one.
TEST_P(SlowChecks, HowLongClientsThatNeverFinishAreHeld) {
    const Slow& k = GetParam();
    if (!usable(k.kind)) GTEST_SKIP() << "server not installed, or not root";
    std::string address = harness::next_loopback_address();
    SocksServer server(k.kind, address);
    ASSERT_TRUE(server.start());
    // Two runs side by side: each waits up to the limit.
    auto args = [&](const std::string& only) {
        // The limit has to lie above the longest wait expected, the 30 s of Dante; below it that
        // server would be reported as still open.
        return std::vector<std::string>{"--timeout", "2", "--slow", "--slow-limit", "35", "--only", only, address};
    };
    harness::ProgramRun silent(kSockscheck, args("timeout.silent-client"), {"PATH=/nonexistent"});
    // Both programs are created before either is waited for. Calling finish() on the first before
    // this line would add the two waits together.
    harness::ProgramRun stalled(kSockscheck, args("timeout.stalled-greeting,udp.idle-keep"), {"PATH=/nonexistent"});
    harness::RunResult a = silent.finish(120000);
    harness::RunResult b = stalled.finish(120000);
    std::string out = a.out + b.out;
    // Each output holds just the checks its run was given, so the expectations are split the same
    // way.
    expect_lines(a.out, {k.expected[0]}, address);
    expect_lines(b.out, {k.expected[1], k.expected[2]}, address);
    if (k.closes_after > 0) {
        EXPECT_GE(seconds_in(line_of(a.out, "timeout.silent-client").detail), k.closes_after) << a.out;
        EXPECT_GE(seconds_in(line_of(b.out, "timeout.stalled-greeting").detail), k.closes_after) << b.out;
    }
    EXPECT_FALSE(a.timed_out || b.timed_out);
}

INSTANTIATE_TEST_SUITE_P(Servers, SlowChecks, testing::ValuesIn(kSlow),
                         [](const testing::TestParamInfo<Slow>& p) { return std::string(p.param.name); });

// --------------------------------------------------------- --lookups

// A name that does not resolve makes the server look it up: in a network
// namespace of the test's own, where no query leaves the machine. The test
// runs itself again inside one.
TEST(Unresolvable, EachServersAnswerInANamespaceOfItsOwn) {
    if (geteuid() != 0 || !harness::program_exists("/usr/bin/unshare")) GTEST_SKIP() << "needs root and unshare";
    // The variable tells the two passes apart. The outer one finds it unset and starts the inner
    // one with it set; without this mark each pass would start another.
    if (std::getenv("SOCKSKIT_OPERATORS_NETNS") == nullptr) {
        // readlink() writes no terminating zero. The buffer starts out zeroed and one byte is kept
        // back, so the path ends properly even at full length.
        char self[PATH_MAX] = {};
        ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(length, 0);
        // A new network namespace has its loopback interface down, so the shell brings it up
        // first. The two arguments after the script become $0, this binary, and $1, the filter.
        // With exec the test takes the shell's place and its exit status comes through; if ip
        // fails, && stops there and the status is not 0.
        harness::ProgramRun inner("/usr/bin/unshare",
                                  {"-n", "--", "/bin/sh", "-c", "ip link set lo up && exec \"$0\" \"$1\"", self,
                                   "--gtest_filter=Unresolvable.EachServersAnswerInANamespaceOfItsOwn"},
                                  {"SOCKSKIT_OPERATORS_NETNS=1", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
        harness::RunResult r = inner.finish(150000);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // Status 0 is not enough, as a skipped test or a filter that matches nothing gives it too.
        // In those cases GoogleTest counts 0 tests as passed, not 1.
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
        return;
    }
    const struct {
        SocksServer::Kind kind;
        std::string detail;
    } answers[] = {
        {SocksServer::Dante, "sockscheck-{n}.invalid: REP 4 (host unreachable)"},
        {SocksServer::Microsocks, "sockscheck-{n}.invalid: REP 1 (general SOCKS server failure)"},
        {SocksServer::Lab, "sockscheck-{n}.invalid: REP 4 (host unreachable)"},
    };
    for (const auto& answer : answers) {
        // A missing server is passed over and the others are still checked; GTEST_SKIP would end
        // the whole test here.
        if (!usable(answer.kind)) continue;
        std::string address = harness::next_loopback_address();
        SocksServer server(answer.kind, address);
        ASSERT_TRUE(server.start()) << SocksServer::name(answer.kind);
        // --lookups is what makes this check run at all; without it the verdict is the "skipped"
        // that the first table expects.
        auto r = harness::run_program(
            kSockscheck, {"--timeout", "5", "--lookups", "--only", "connect.unresolvable", address}, "", 60000);
        Line line = line_of(r.out, "connect.unresolvable");
        EXPECT_EQ(line.verdict, "pass") << SocksServer::name(answer.kind) << "\n" << r.out;
        EXPECT_TRUE(detail_matches(line.detail, answer.detail, address))
            << SocksServer::name(answer.kind) << ": " << line.detail;
    }
}

}  // namespace
