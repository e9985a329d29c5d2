// Destinations given by name: "localhost" resolves to 127.0.0.1 from /etc/hosts.
#include <gtest/gtest.h>

#include "tests/ftp/session.h"
#include "tests/harness/servers.h"

using namespace ftptest;
using harness::SocksServer;

namespace {

TEST(Name, IsResolvedInDirectMode) {
    harness::ScriptedPeer server("127.0.0.1", 21);
    server.send("421 Busy\r\n");
    server.start();
    if (!server.listening()) GTEST_SKIP() << "127.0.0.1:21 is taken: " << server.failure();
    auto r = harness::run_program(kTovarek, {"localhost"});
    EXPECT_EQ(r.out, direct_banner() + "421 Busy\r\n");
    EXPECT_EQ(r.status, 0);
}

class NameThroughSocks : public testing::TestWithParam<SocksServer::Kind> {};

TEST_P(NameThroughSocks, TheSocksServerResolvesTheName) {
    if (!harness::Vsftpd::available() || !SocksServer::available(GetParam())) {
        GTEST_SKIP() << SocksServer::name(GetParam()) << " or vsftpd is not installed";
    }
    harness::Vsftpd ftp_server("127.0.0.1");
    if (!ftp_server.start()) GTEST_SKIP() << "127.0.0.1:21 is taken";
    SocksServer socks(GetParam(), harness::next_loopback_address());
    ASSERT_TRUE(socks.start());
    // The leading empty line answers the authentication question with something other than Y.
    // Without it, "anonymous" would be taken as that answer and each later line would slip one
    // prompt forward.
    auto r = harness::run_program(kTovarek, {"localhost", socks.address()}, "\nanonymous\npwd\nbye\n");
    EXPECT_EQ(r.out, socks_banner(socks.address()) +
                         "enter Y for userid/password authentication: "
                         "220 (vsFTPd 3.0.3)\r\n"
                         "enter user name: 230 Login successful.\r\n"
                         "ftp> 257 \"/\" is the current directory\r\n"
                         "ftp> 221 Goodbye.\r\n");
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, NameThroughSocks,
                         testing::Values(SocksServer::Dante, SocksServer::Microsocks, SocksServer::Lab),
                         [](const testing::TestParamInfo<SocksServer::Kind>& p) { return SocksServer::name(p.param); });

}  // namespace
