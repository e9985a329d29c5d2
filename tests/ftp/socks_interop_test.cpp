// The control connection through real SOCKS servers to a real vsftpd.
#include <gtest/gtest.h>

#include "tests/ftp/session.h"
#include "tests/harness/servers.h"

using namespace ftptest;
using harness::SocksServer;

namespace {

const std::string kAuthQuestion = "enter Y for userid/password authentication: ";
const std::string kVsftpdLogin =
    "220 (vsFTPd 3.0.3)\r\n"
    "enter user name: 230 Login successful.\r\n"
    "ftp> 257 \"/\" is the current directory\r\n"
    "ftp> 221 Goodbye.\r\n";

class SocksInterop : public testing::TestWithParam<SocksServer::Kind> {
  protected:
    void SetUp() override {
        if (!harness::Vsftpd::available() || !SocksServer::available(GetParam())) {
            GTEST_SKIP() << SocksServer::name(GetParam()) << " or vsftpd is not installed";
        }
        ASSERT_TRUE(ftp_server.start());
    }
    harness::Vsftpd ftp_server{harness::next_loopback_address()};
};

TEST_P(SocksInterop, LogsInThroughConnectWithAnAddress) {
    SocksServer socks(GetParam(), harness::next_loopback_address());
    ASSERT_TRUE(socks.start());
    auto r = harness::run_program(kTovarek, {ftp_server.address(), socks.address()}, "n\nanonymous\npwd\nbye\n");
    EXPECT_EQ(r.out, socks_banner(socks.address()) + kAuthQuestion + kVsftpdLogin);
    EXPECT_EQ(r.status, 0);
    // The FTP server saw the SOCKS server as its client (microsocks connects
    // from the machine's default source address instead of its own).
    if (GetParam() != SocksServer::Microsocks) {
        EXPECT_NE(ftp_server.log().find("Client \"" + socks.address() + "\""), std::string::npos) << ftp_server.log();
    }
}

TEST_P(SocksInterop, UserAndPasswordAuthentication) {
    SocksServer socks(GetParam(), harness::next_loopback_address(), "kituser", "kitpass");
    ASSERT_TRUE(socks.start());
    auto r = harness::run_program(kTovarek, {ftp_server.address(), socks.address()},
                                  "y\nkituser\nkitpass\nanonymous\npwd\nbye\n");
    std::string prompts = kAuthQuestion + "enter zelkd user name: enter zelkd password : ";
    if (GetParam() == SocksServer::Lab) {
        // The lab server takes the sub-negotiation that begins with 5.
        EXPECT_EQ(r.out, socks_banner(socks.address()) + prompts + kVsftpdLogin);
        EXPECT_EQ(r.status, 0);
    } else {
        // Dante closes, microsocks answers 1, 1: both hold to RFC 1929's
        // version 1 and refuse the kit's form.
        EXPECT_EQ(r.out, socks_banner(socks.address()) + prompts + "Socks V5 incorrect authentication negotiation \n");
        EXPECT_EQ(r.status, 4);
    }
    EXPECT_EQ(socks.log().find("kitpass"), std::string::npos) << "the password is in the server's log";
}

INSTANTIATE_TEST_SUITE_P(Servers, SocksInterop,
                         testing::Values(SocksServer::Dante, SocksServer::Microsocks, SocksServer::Lab),
                         [](const testing::TestParamInfo<SocksServer::Kind>& p) { return SocksServer::name(p.param); });

TEST(LabSocksInterop, WrongPasswordIsRefused) {
    if (!harness::Vsftpd::available() || !SocksServer::available(SocksServer::Lab)) GTEST_SKIP();
    SocksServer socks(SocksServer::Lab, harness::next_loopback_address(), "kituser", "kitpass");
    ASSERT_TRUE(socks.start());
    auto r = harness::run_program(kTovarek, {"127.1.2.3", socks.address()}, "y\nkituser\nwrong\n");
    EXPECT_EQ(r.out, socks_banner(socks.address()) + kAuthQuestion + "enter zelkd user name: enter zelkd password : " +
                         "Socks V5 incorrect authentication negotiation \n");
    EXPECT_EQ(r.status, 4);
}

}  // namespace
