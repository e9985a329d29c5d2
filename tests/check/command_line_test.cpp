// The command line: usage errors are status 2 with a message, --list shows
// the table, and the password of -u comes from the environment or a
// terminal, never from a pipe nor the URL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "check/table.h"

#include "tests/check/support.h"
#include "tests/harness/servers.h"

using namespace checktest;

namespace {

const std::string kUsage =
    "usage: sockscheck [-u USER] [--kit-auth] [--json | --tap] [--junit FILE] [--timeout SECONDS]\n"
    "                  [--listen ADDRESS] [--foreign ADDRESS] [--bound-ok NET/LEN] [--name NAME]\n"
    "                  [--ftp ADDRESS] [--only PATTERN,...] [--skip PATTERN,...]\n"
    "                  [--require PATTERN,...] [--expected-failures FILE] [--strict]\n"
    "                  [--log-dir DIR] [--lookups] [--slow] [--slow-limit SECONDS]\n"
    "                  [--long-user NAME] [--format prometheus|nagios] [--output FILE]\n"
    "                  [--deadline SECONDS] [--compare OLD] [--list] [--help] [--version] [--] SERVER\n"
    "       sockscheck --targets FILE [--parallel N] [--compare OLD] [options]\n"
    "       sockscheck --serve ADDRESS:PORT --config FILE [--max-concurrent N]\n";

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
        UsageCase{{"127.0.0.1:0"}, "\"127.0.0.1:0\" is no SERVER (HOST[:PORT] or socks5://[USER@]HOST[:PORT])"},
        UsageCase{{"[::1"}, "\"[::1\" is no SERVER (HOST[:PORT] or socks5://[USER@]HOST[:PORT])"},
        UsageCase{{"--require", "connect.all", "127.0.0.1"}, "--require: no check matches \"connect.all\""},
        UsageCase{{"--only", "udp.*,bind", "127.0.0.1"}, "--only: no check matches \"bind\""},
        UsageCase{{"--skip=", "127.0.0.1"}, "--skip: no check matches \"\""},
        UsageCase{{"--kit-auth=yes", "127.0.0.1"}, "--kit-auth takes no value"},
        UsageCase{{"--json", "--tap", "127.0.0.1"}, "--json and --tap both print on standard output; give one"},
        UsageCase{{"--timeout=", "127.0.0.1"}, "--timeout takes seconds between 0.001 and 3600, not \"\""},
        UsageCase{{"--", "127.0.0.1", "--json"}, "more than one SERVER given"},
        UsageCase{{"--bound-ok", "10.0.0.0/33", "127.0.0.1"},
                  "--bound-ok takes NET/LEN (192.0.2.0/24), at most 8 times, not \"10.0.0.0/33\""},
        // The password is not shown back: the command line is every user's to read.
        UsageCase{{"socks5://kituser:kitpass@127.0.0.1"},
                  "SERVER's URL holds a password, which the command line shows to every user of the machine; give it "
                  "in SOCKSCHECK_PASSWORD"},
        UsageCase{{"https://127.0.0.1"}, "\"https://\": SERVER's URL is socks5:// or socks5h://"},
        UsageCase{{"-u", "one", "socks5://two@127.0.0.1"}, "-u one and the URL's user two differ"},
        UsageCase{{"--expected-failures", "/nonexistent/expected", "127.0.0.1"},
                  "--expected-failures: cannot read \"/nonexistent/expected\""},
        UsageCase{{"--listen", "somewhere", "127.0.0.1"},
                  "--listen takes a numeric IPv4 or IPv6 address, not \"somewhere\""},
        // An address of the documentation range is no address of this machine.
        UsageCase{{"--foreign", "192.0.2.7", "127.0.0.1"}, "--foreign 192.0.2.7 is no address of this machine"},
        UsageCase{{"-u", "kituser", "127.0.0.1"},
                  "-u needs the password in SOCKSCHECK_PASSWORD, or a terminal to ask it on"},
        // The URL's USER is -u's, and wants its password as -u does.
        UsageCase{{"socks5://kituser@127.0.0.1"},
                  "-u needs the password in SOCKSCHECK_PASSWORD, or a terminal to ask it on"}));

// A report that cannot be written is known before the run: nothing is tried.
TEST(Reports, AJunitFileThatCannotBeCreatedIsAUsageError) {
    unsetenv("SOCKSCHECK_PASSWORD");
    auto r = harness::run_program(kSockscheck, {"--junit", "/nonexistent/run.xml", "127.0.0.1:9"}, "", 10000);
    EXPECT_EQ(r.err, "sockscheck: --junit: cannot create \"/nonexistent/run.xml\"\n" + kUsage);
    EXPECT_EQ(r.status, 2);
}

// --list: the table's rows, without a server; --only and --skip narrow it.
TEST(List, TheTableOfChecks) {
    auto r = harness::run_program(kSockscheck, {"--list"}, "", 10000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "check                        section      level   requirement");
    for (const check::CheckRow& row : check::kCheckTable) {
        ASSERT_TRUE(std::getline(lines, line)) << row.name;
        // Columns count characters: "§" is one.
        auto padded = [](const std::string& text, size_t width) {
            size_t chars = 0;
            for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
            return text + std::string(width - chars, ' ');
        };
        EXPECT_EQ(line, padded(row.name, 29) + padded(row.section, 13) + padded(check::level_name(row.level), 8) +
                            row.requirement);
    }
    EXPECT_FALSE(std::getline(lines, line)) << line;

    r = harness::run_program(kSockscheck, {"--list", "--only=udp.*,kit.ftp", "--skip", "udp.e*"}, "", 10000);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> ids;
    std::istringstream listed(r.out);
    std::getline(listed, line);
    for (int round = 0; round < 100 && std::getline(listed, line); ++round)
        ids.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(ids, (std::vector<std::string>{"udp.fragment-dropped", "udp.foreign-source-dropped", "udp.domain",
                                             "udp.ipv6", "udp.idle-keep", "kit.ftp"}));
}

TEST(Help, UsageAndOptionsOnStandardOutput) {
    auto r = harness::run_program(kSockscheck, {"--help"}, "", 10000);
    EXPECT_EQ(r.out.substr(0, kUsage.size()), kUsage);
    EXPECT_NE(r.out.find("Exit status: 0 no check failed, 1 a check failed (or an expected failure passed),\n"
                         "2 usage error, 3 no SOCKS v5 server, 4 inconclusive (no CONNECT could be made).\n"),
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

namespace {

// The source tree, from where this file is.
std::string source_file(const std::string& path) {
    std::string here = __FILE__;
    return here.substr(0, here.size() - std::strlen("tests/check/command_line_test.cpp")) + path;
}

// The lines of `text` after the line `first` up to the line `last`.
std::string lines_between(const std::string& text, const std::string& first, const std::string& last) {
    size_t begin = text.find("\n" + first + "\n");
    if (begin == std::string::npos) return "";
    begin += first.size() + 2;
    size_t end = text.find("\n" + last + "\n", begin - 1);
    return end == std::string::npos ? "" : text.substr(begin, end + 1 - begin);
}

std::string unescape_roff(std::string text) {
    for (auto [from, to] : {std::pair<std::string, std::string>{"\\-", "-"}, {"\\(sc", "§"}, {"\\e", "\\"}}) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

// The pages show --list as the program prints it.
TEST(List, AsThePagesShowIt) {
    auto r = harness::run_program(kSockscheck, {"--list", "--only", "udp.*"}, "", 10000);
    ASSERT_EQ(r.status, 0);
    std::string page = harness::read_file(source_file("man/sockscheck.1"));
    EXPECT_EQ(unescape_roff(lines_between(page, "$ sockscheck \\-\\-list \\-\\-only 'udp.*'", ".RE")), r.out);
    std::string readme = harness::read_file(source_file("README.md"));
    EXPECT_EQ(lines_between(readme, "$ sockscheck --list --only 'udp.*'", "```"), r.out);
}

}  // namespace
