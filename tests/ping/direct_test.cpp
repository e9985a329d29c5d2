// Direct mode for real: a raw ICMP socket pinging 127.0.0.1 (root or CAP_NET_RAW).
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "tests/harness/harness.h"
#include "tests/ping/support.h"

using namespace pingtest;

namespace {

class Direct : public testing::Test {
  protected:
    void SetUp() override {
        if (!raw_sockets_allowed()) GTEST_SKIP() << "no raw ICMP socket here (needs root or CAP_NET_RAW)";
    }
};

std::string reply_lines(int count, int bytes_shown, bool timed) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += std::to_string(bytes_shown) + " bytes from 127.0.0.1: icmp_seq=" + std::to_string(i) + ". " +
                 (timed ? "time={n}. ms\n" : "\n");
    }
    return lines;
}

std::string summary(const std::string& name, int sent, int received, bool timed) {
    std::string s = "\n----" + name + " PING Statistics----\n" + std::to_string(sent) + " packets transmitted, " +
                    std::to_string(received) + " packets received, " + std::to_string((sent - received) * 100 / sent) +
                    "% packet loss\n";
    if (timed && received > 0) s += "round-trip (ms)  min/avg/max = {n}/{n}/{n}\n";
    return s;
}

TEST_F(Direct, ThreeRepliesThenTheSummary) {
    auto r = harness::run_program(kPelmint, {"127.0.0.1", "56", "3"}, "", 20000);
    const std::string expected =
        "PING 127.0.0.1: 56 data bytes\n" + reply_lines(3, 64, true) + summary("127.0.0.1", 3, 3, true);
    EXPECT_TRUE(matches(expected, r.out)) << "expected:\n" << expected << "\nshown:\n" << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Direct, BelowEightBytesNoTimesAndNoRoundTripLine) {
    auto r = harness::run_program(kPelmint, {"127.0.0.1", "7", "2"}, "", 20000);
    EXPECT_EQ(r.out, "PING 127.0.0.1: 7 data bytes\n" + reply_lines(2, 15, false) + summary("127.0.0.1", 2, 2, false));
    EXPECT_EQ(r.status, 0);
}

TEST_F(Direct, LargestSizeComesBackWhole) {
    auto r = harness::run_program(kPelmint, {"127.0.0.1", "4096", "1"}, "", 20000);
    const std::string expected =
        "PING 127.0.0.1: 4096 data bytes\n" + reply_lines(1, 4104, true) + summary("127.0.0.1", 1, 1, true);
    EXPECT_TRUE(matches(expected, r.out)) << r.out;
    EXPECT_EQ(r.status, 0);
}

TEST_F(Direct, HostNameShowsTheOfficialName) {
    auto r = harness::run_program(kPelmint, {"-dr", "localhost", "56", "1"}, "", 20000);
    const std::string expected =
        "PING localhost: 56 data bytes\n" + reply_lines(1, 64, true) + summary("localhost", 1, 1, true);
    EXPECT_TRUE(matches(expected, r.out)) << r.out;
    EXPECT_EQ(r.status, 0);
}

// What goes on the wire, seen by a raw socket of the test's own.
TEST_F(Direct, EchoRequestOnTheWire) {
    int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    ASSERT_GE(raw, 0);
    harness::ProgramRun run(kPelmint, {"127.0.0.1", "300", "1"});
    const unsigned identifier = static_cast<unsigned>(run.pid()) & 0xffff;
    std::string icmp;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int round = 0; round < 1000 && icmp.empty(); ++round) {
        using std::chrono::milliseconds;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{raw, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[65536];
        ssize_t got = recv(raw, buffer, sizeof buffer, 0);
        if (got < 20) continue;
        std::string d(buffer, static_cast<size_t>(got));
        std::string m = d.substr(static_cast<size_t>(d[0] & 0x0f) * 4);
        if (m.size() >= 8 && m[0] == 8 && static_cast<unsigned char>(m[4]) == (identifier & 0xff) &&
            static_cast<unsigned char>(m[5]) == identifier >> 8) {
            icmp = m;
        }
    }
    close(raw);
    auto r = run.finish();
    ASSERT_EQ(icmp.size(), 308u) << "no echo request with the identifier " << identifier;
    EXPECT_EQ(hex(icmp.substr(0, 2)), hex(bytes({8, 0})));
    EXPECT_EQ(hex(icmp.substr(6, 2)), hex(bytes({0, 0})));
    EXPECT_EQ(checksum_of(icmp), 0);
    EXPECT_LT(static_cast<unsigned char>(icmp[8]), 24);  // the time stamp's hours
    for (size_t i = 8; i < 300; ++i) ASSERT_EQ(static_cast<unsigned char>(icmp[8 + i]), i & 0xff) << i;
    EXPECT_EQ(r.status, 0);
}

class EndSignal : public Direct, public testing::WithParamInterface<int> {};

// However it is ended from outside, the summary comes once and last and the
// status is the signal's.
TEST_P(EndSignal, SummaryOnceAndLast) {
    const int sig = GetParam();
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT's default action would write one
    harness::ProgramRun run(kPelmint, {"127.0.0.1"});
    ASSERT_TRUE(run.wait_for("icmp_seq=1.", 10000)) << run.output();
    run.signal(sig);
    auto r = run.finish();
    EXPECT_EQ(r.signal, sig);
    int received = 0;
    for (size_t at = r.out.find("bytes from"); at != std::string::npos; at = r.out.find("bytes from", at + 1)) {
        ++received;
    }
    const std::string shown = "PING 127.0.0.1: 56 data bytes\n" + reply_lines(received, 64, true);
    // The next request may have gone out just before the signal.
    EXPECT_TRUE(matches(shown + summary("127.0.0.1", received, received, true), r.out) ||
                matches(shown + summary("127.0.0.1", received + 1, received, true), r.out))
        << r.out;
    EXPECT_GE(received, 2);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSignal, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const testing::TestParamInfo<int>& p) { return std::string(sigabbrev_np(p.param)); });

// In a network namespace of its own loopback is down: every send fails.
TEST_F(Direct, SendFailuresAreReportedAndCounted) {
    auto r = harness::run_program("/usr/bin/unshare", {"-n", kPelmint, "127.0.0.1", "56", "2"}, "", 20000);
    if (r.status != 0 && r.out.empty()) GTEST_SKIP() << "no network namespaces here: " << r.err;
    const std::string failure = kPelmint + ": wrote 127.0.0.1 64 chars, ret=-1, errno=101 \n";
    EXPECT_EQ(r.out, "PING 127.0.0.1: 56 data bytes\n" + failure + failure +
                         "no echo reply from 127.0.0.1: 2 requests sent\n" + summary("127.0.0.1", 2, 0, true));
    EXPECT_EQ(r.err, "sendto: Network is unreachable\nsendto: Network is unreachable\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(Direct, UnknownProtocol) {
    auto r = harness::run_program(
        "/usr/bin/unshare",
        {"-m", "/bin/sh", "-c", "mount --bind /dev/null /etc/protocols && exec " + kPelmint + " 127.0.0.1 56 1"});
    if (r.err.find("mount") != std::string::npos || r.err.find("unshare") != std::string::npos) {
        GTEST_SKIP() << "no mount namespaces here: " << r.err;
    }
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "icmp: unknown protocol\n");
    EXPECT_EQ(r.status, 10);
}

// Without CAP_NET_RAW (here: as nobody) the raw socket is refused.
TEST(DirectRefused, RawSocketWithoutTheCapability) {
    harness::RunResult r;
    if (geteuid() == 0) {
        r = harness::run_program(
            "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", kPelmint, "127.0.0.1", "56", "1"});
    } else if (!raw_sockets_allowed()) {
        r = harness::run_program(kPelmint, {"127.0.0.1", "56", "1"});
    } else {
        GTEST_SKIP() << "this user has CAP_NET_RAW";
    }
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kPelmint + ": socket: Operation not permitted\n");
    EXPECT_EQ(r.status, 5);
}

}  // namespace
