// The command line: usage errors are status 2 with a message, and the
// password of -u comes from the environment or a terminal, never from a pipe.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/check/support.h"
#include "tests/harness/servers.h"

using namespace checktest;

namespace {

const std::string kUsage =
    "usage: sockscheck [-u USER] [--kit-auth] [--json] [--timeout SECONDS] [--listen ADDRESS]\n"
    "                  [--foreign ADDRESS] [--name NAME] [--require CHECK,...] [--ftp ADDRESS]\n"
    "                  [--help] [--version] SERVER[:PORT]\n";

struct UsageCase {
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.message; }

class UsageErrors : public testing::TestWithParam<UsageCase> {
  protected:
    void SetUp() override { unsetenv("SOCKSCHECK_PASSWORD"); }
};

TEST_P(UsageErrors, Status2WithTheMessageAndTheUsage) {
    auto r = harness::run_program(kSockscheck, GetParam().args, "", 10000);
    EXPECT_EQ(r.err, "sockscheck: " + GetParam().message + "\n" + kUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageErrors,
    testing::Values(
        UsageCase{{}, "no SERVER given"}, UsageCase{{"127.0.0.1", "127.0.0.2"}, "more than one SERVER given"},
        UsageCase{{"--bogus", "127.0.0.1"}, "unknown option --bogus"},
        UsageCase{{"127.0.0.1", "--timeout"}, "--timeout needs a value"},
        UsageCase{{"--timeout", "soon", "127.0.0.1"}, "--timeout takes seconds between 0.001 and 3600, not \"soon\""},
        UsageCase{{"--timeout", "0", "127.0.0.1"}, "--timeout takes seconds between 0.001 and 3600, not \"0\""},
        UsageCase{{"127.0.0.1:0"}, "\"127.0.0.1:0\" is no SERVER[:PORT]"},
        UsageCase{{"[::1"}, "\"[::1\" is no SERVER[:PORT]"},
        UsageCase{{"--require", "connect.all", "127.0.0.1"}, "--require: no check is called \"connect.all\""},
        UsageCase{{"--listen", "somewhere", "127.0.0.1"},
                  "--listen takes a numeric IPv4 or IPv6 address, not \"somewhere\""},
        // An address of the documentation range is no address of this machine.
        UsageCase{{"--foreign", "192.0.2.7", "127.0.0.1"}, "--foreign 192.0.2.7 is no address of this machine"},
        UsageCase{{"-u", "kituser", "127.0.0.1"},
                  "-u needs the password in SOCKSCHECK_PASSWORD, or a terminal to ask it on"}));

TEST(Help, UsageAndOptionsOnStandardOutput) {
    auto r = harness::run_program(kSockscheck, {"--help"}, "", 10000);
    EXPECT_EQ(r.out.substr(0, kUsage.size()), kUsage);
    EXPECT_NE(r.out.find("Exit status: 0 no check failed, 1 a check failed, 2 usage error, 3 no SOCKS v5 server.\n"),
              std::string::npos);
    EXPECT_EQ(r.status, 0);
}

}  // namespace

// On a terminal, -u asks for the password without echo and uses it.
TEST(Password, AskedOnTheTerminalWithoutEcho) {
    if (!harness::program_exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) for a terminal";
    if (!harness::SocksServer::available(harness::SocksServer::Lab)) GTEST_SKIP() << "no labsocks";
    unsetenv("SOCKSCHECK_PASSWORD");
    harness::SocksServer server(harness::SocksServer::Lab, harness::next_loopback_address(), "kituser", "kitpass");
    ASSERT_TRUE(server.start());
    std::string command = kSockscheck + " --timeout 0.5 -u kituser " + server.address();
    harness::ProgramRun run("/usr/bin/script", {"-qec", command, "/dev/null"}, {"PATH=/nonexistent"});
    ASSERT_TRUE(run.answer("password for kituser: ", "kitpass\n", 10000)) << run.output();
    auto r = run.finish(60000);
    EXPECT_EQ(r.out.find("kitpass"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("auth.rfc1929                 pass "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("auth.rfc1929-wrong-password  pass "), std::string::npos) << r.out;
}
