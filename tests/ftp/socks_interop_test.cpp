// The control connection through real SOCKS servers to a real vsftpd.
#include <gtest/gtest.h>

#include <optional>

#include "tests/ftp/session.h"
#include "tests/harness/servers.h"

using namespace ftptest;
using harness::SocksServer;

namespace {

const std::string kAuthQuestion = "enter Y for userid/password authentication: ";
const std::string kRetried = "The SOCKS server refused the kit's authentication form; trying RFC 1929's\n";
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
    // Dante checks the system's password database.
    std::optional<harness::SystemUser> system_user;
    std::string user = "kituser", password = "kitpass";
    if (GetParam() == SocksServer::Dante) {
        system_user.emplace();
        if (!system_user->made()) GTEST_SKIP() << "no system user could be made (needs root)";
        user = system_user->name();
        password = system_user->password();
    }
    SocksServer socks(GetParam(), harness::next_loopback_address(), user, password);
    ASSERT_TRUE(socks.start());
    auto r = harness::run_program(kTovarek, {ftp_server.address(), socks.address()},
                                  "y\n" + user + "\n" + password + "\nanonymous\npwd\nbye\n");
    std::string prompts = kAuthQuestion + "enter zelkd user name: enter zelkd password : ";
    // The lab server takes the kit's form, which begins with 5; Dante closes
    // and microsocks answers 1, 1, and both take RFC 1929's form, asked anew.
    const std::string retried = GetParam() == SocksServer::Lab ? "" : kRetried;
    EXPECT_EQ(r.out, socks_banner(socks.address()) + prompts + retried + kVsftpdLogin);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(socks.log().find(password), std::string::npos) << "the password is in the server's log";
}

INSTANTIATE_TEST_SUITE_P(Servers, SocksInterop,
                         testing::Values(SocksServer::Dante, SocksServer::Microsocks, SocksServer::Lab),
                         [](const testing::TestParamInfo<SocksServer::Kind>& p) { return SocksServer::name(p.param); });

// The lab server refuses a wrong password in either form: RFC 1929's is
// tried once, and the refusal ends the run.
TEST(LabSocksInterop, WrongPasswordIsRefused) {
    if (!harness::Vsftpd::available() || !SocksServer::available(SocksServer::Lab)) GTEST_SKIP();
    SocksServer socks(SocksServer::Lab, harness::next_loopback_address(), "kituser", "kitpass");
    ASSERT_TRUE(socks.start());
    auto r = harness::run_program(kTovarek, {"127.1.2.3", socks.address()}, "y\nkituser\nwrong\n");
    EXPECT_EQ(r.out, socks_banner(socks.address()) + kAuthQuestion + "enter zelkd user name: enter zelkd password : " +
                         kRetried + "Socks V5 incorrect authentication negotiation \n");
    EXPECT_EQ(r.status, 4);
}

// Dante with its "username" method on a port of its own, vsftpd on a port of
// its own: the control connection and the BIND of a listing authenticate in
// RFC 1929's form, the line that says so once.
TEST(DanteUsernameInterop, LogsInAndListsOnOtherPorts) {
    if (!harness::Vsftpd::available() || !SocksServer::available(SocksServer::Dante)) GTEST_SKIP();
    harness::SystemUser user;
    if (!user.made()) GTEST_SKIP() << "no system user could be made (needs root)";
    harness::Vsftpd ftp_server(harness::next_loopback_address(), 2121);
    harness::write_file(ftp_server.root() + "/notes.txt", "kit\n");
    ASSERT_TRUE(ftp_server.start());
    SocksServer socks(SocksServer::Dante, harness::next_loopback_address(), user.name(), user.password(), 10800);
    ASSERT_TRUE(socks.start());
    auto r = harness::run_program(kTovarek, {ftp_server.address() + ":2121", socks.address() + ":10800"},
                                  "y\n" + user.name() + "\n" + user.password() + "\nanonymous\nls\nbye\n");
    EXPECT_EQ(r.out, socks_banner(socks.address()) + kAuthQuestion +
                         "enter zelkd user name: enter zelkd password : " + kRetried +
                         "220 (vsFTPd 3.0.3)\r\n"
                         "enter user name: 230 Login successful.\r\n"
                         "ftp> 200 PORT command successful. Consider using PASV.\r\n"
                         "150 Here comes the directory listing.\r\n"
                         "226 Directory send OK.\r\n"
                         "  notes.txt \r\n  pub \r\n\r\n"
                         "ftp> 221 Goodbye.\r\n")
        << socks.log();
    EXPECT_EQ(r.status, 0);
    // Both connections were Dante's, authenticated as the user.
    EXPECT_NE(ftp_server.log().find("Client \"" + socks.address() + "\""), std::string::npos) << ftp_server.log();
}

}  // namespace
