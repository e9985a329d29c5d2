// sockscheck against ssh -D, ss-local -u, and Dante and microsocks that want a
// user name: each gives the verdict table of real_servers.h.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "tests/check/real_servers.h"
#include "tests/check/support.h"
#include "tests/harness/dante_user.h"
#include "tests/harness/random_hex.h"
#include "tests/harness/servers.h"
#include "tests/harness/shadowsocks.h"
#include "tests/harness/ssh_dynamic.h"

namespace checktest {
// gtest names a case by its server.
void PrintTo(const RealServer& s, std::ostream* os) { *os << s.kind; }
}  // namespace checktest

using namespace checktest;

namespace {

// One server of real_servers.h, started by its kind.
struct Started {
    std::unique_ptr<harness::SshDynamic> ssh;
    std::unique_ptr<harness::Shadowsocks> ss;
    std::unique_ptr<harness::DanteUser> dante;
    std::unique_ptr<harness::SocksServer> micro;
    std::string address, user, password, skip;

    bool start(const std::string& kind) {
        address = harness::next_loopback_address();
        if (kind == "ssh-d") {
            if (!harness::SshDynamic::available()) return no("openssh-server not installed");
            ssh = std::make_unique<harness::SshDynamic>(address);
            return ssh->start();
        }
        if (kind == "ss-local") {
            if (!harness::Shadowsocks::available()) return no("shadowsocks-libev not installed");
            ss = std::make_unique<harness::Shadowsocks>(address);
            return ss->start();
        }
        if (kind == "dante-user") {
            if (!harness::DanteUser::available()) return no("Dante not installed, or not root");
            dante = std::make_unique<harness::DanteUser>(address);
            bool up = dante->start();
            user = dante->user();
            password = dante->password();
            return up;
        }
        if (!harness::SocksServer::available(harness::SocksServer::Microsocks)) return no("microsocks not installed");
        user = "kituser";
        password = harness::random_hex(12);
        micro = std::make_unique<harness::SocksServer>(harness::SocksServer::Microsocks, address, user, password);
        return micro->start();
    }
    bool no(const std::string& why) {
        skip = why;
        return false;
    }
    std::string log() const {
        if (ssh) return ssh->log();
        if (ss) return ss->log();
        if (dante) return dante->log();
        return micro ? micro->log() : "";
    }
};

class RealServerVerdicts : public testing::TestWithParam<RealServer> {};

TEST_P(RealServerVerdicts, TableDetailsAndStatus) {
    const RealServer& expected = GetParam();
    if (!harness::Vsftpd::available()) GTEST_SKIP() << "vsftpd not installed";
    harness::Vsftpd ftp(harness::next_loopback_address());
    ASSERT_TRUE(ftp.start());
    Started server;
    bool up = server.start(expected.kind);
    if (!server.skip.empty()) GTEST_SKIP() << server.skip;
    ASSERT_TRUE(up) << server.log();
    std::string foreign = harness::next_loopback_address();
    // The checker's peers on an address of this test's own: kit.ping listens
    // on its port 1, which one run at a time can hold.
    std::string listen = harness::next_loopback_address();
    std::vector<std::string> args = {"--timeout", "2",    "--foreign", foreign,
                                     "--listen",  listen, "--ftp",     ftp.address()};
    if (!server.user.empty()) args.insert(args.end(), {"-u", server.user, "--kit-auth"});
    args.push_back(server.address);
    harness::ProgramRun run(kSockscheck, args, {kit_path(), "SOCKSCHECK_PASSWORD=" + server.password});
    harness::RunResult r = run.finish(150000);

    std::vector<Line> lines = table_lines(r.out);
    ASSERT_EQ(lines.size(), expected.table.size()) << r.out << r.err;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Expected& e = expected.table[i];
        EXPECT_EQ(lines[i].name, e.check);
        EXPECT_EQ(lines[i].verdict, e.verdict) << lines[i].name << ": " << lines[i].detail;
        if (*e.detail != '\0') {
            EXPECT_TRUE(detail_matches(lines[i].detail, e.detail,
                                       {{"$SERVER", server.address}, {"$FOREIGN", foreign}, {"$LISTEN", listen}}))
                << lines[i].name << ": " << lines[i].detail;
        }
    }
    EXPECT_NE(r.out.find("\n" + std::string(expected.summary) + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    if (!server.password.empty()) {
        EXPECT_EQ(r.out.find(server.password), std::string::npos) << "the password shows";
    }
    if (server.dante) {
        server.dante->stop();
        EXPECT_EQ(getpwnam(server.user.c_str()), nullptr) << "the run's system account is left behind";
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServerVerdicts, testing::ValuesIn(real_servers()),
                         [](const testing::TestParamInfo<RealServer>& p) {
                             std::string name = p.param.kind;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace

namespace {

// A UDP socket bound to 127.0.0.1:port, or -1.
int udp_bound(uint16_t port) {
    // Not inherited by the checker that the test starts.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// kit.ping watches port 1 of the checker's host (127.0.0.1 for a loopback
// server) for a relay that moves pelmint's ICMP bytes as a UDP payload. Other
// checkers on the host watch the same port: it is waited for, and a datagram
// there that is not this run's pelmint's is not the server's doing.
TEST(KitPing, PortOneIsWaitedForAndOnlyPelmintsRequestCounts) {
    if (geteuid() != 0) GTEST_SKIP() << "port 1 needs root";
    if (!harness::Shadowsocks::available() || !harness::SocksServer::available(harness::SocksServer::Dante)) {
        GTEST_SKIP() << "shadowsocks-libev or Dante not installed";
    }
    harness::Shadowsocks ss(harness::next_loopback_address());
    ASSERT_TRUE(ss.start()) << ss.log();
    // Held by someone else at first, as by another checker's kit.ping.
    int held = -1;
    for (int round = 0; round < 100 && held < 0; ++round) {
        held = udp_bound(1);
        if (held < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GE(held, 0) << "port 1 stayed busy";
    harness::ProgramRun waits(kSockscheck, {"--timeout", "2", "--only", "kit.ping", ss.address()}, {kit_path()});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    close(held);
    harness::RunResult r = waits.finish(60000);
    Line ping = line_of(r.out, "kit.ping");
    EXPECT_EQ(ping.verdict, "unsupported") << r.out;
    EXPECT_EQ(ping.detail.rfind("the relay forwards the ICMP bytes as a UDP payload to port 1", 0), 0u) << r.out;

    // Dante moves no ICMP bytes to port 1: echo requests that arrive there
    // from elsewhere meanwhile are not its.
    harness::SocksServer dante(harness::SocksServer::Dante, harness::next_loopback_address());
    ASSERT_TRUE(dante.start());
    harness::ProgramRun run(kSockscheck, {"--timeout", "2", "--only", "kit.ping", dante.address()}, {kit_path()});
    int stray = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(stray, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const uint8_t request[16] = {8, 0, 0, 0, 0x34, 0x12, 1, 0};  // an echo request of another identifier
    for (int round = 0; round < 150 && run.output().find("summary: ") == std::string::npos; ++round) {
        sendto(stray, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    close(stray);
    r = run.finish(60000);
    ping = line_of(r.out, "kit.ping");
    EXPECT_EQ(ping.verdict, "fail") << r.out;
    EXPECT_EQ(ping.detail.rfind("no echo reply through the relay", 0), 0u) << r.out;
}

}  // namespace
