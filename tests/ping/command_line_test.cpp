// The command line through the program: texts, streams and statuses.
#include <gtest/gtest.h>

#include "tests/harness/harness.h"
#include "tests/ping/support.h"

using namespace pingtest;

namespace {

struct CommandLine {
    const char* name;
    std::vector<std::string> args;
    std::string out, err;
    int status;
};

void PrintTo(const CommandLine& c, std::ostream* os) { *os << c.name; }

const std::string kAuthQuestion = "enter Y for userid/password authentication: ";
const std::string kLength = "length must be positive integer\n";
const std::string kCount = "number of packets must be positive integer\n";
const std::string kTooLarge = "packet size can't be larger 4096\n";
std::string bad_port(const std::string& arg) { return "The port of " + arg + " is not a number from 1 to 65535 \n"; }
std::string invalid_server(const std::string& server) { return "Invalid SOCKS server address " + server + " \n"; }

class CommandLineTable : public testing::TestWithParam<CommandLine> {};

TEST_P(CommandLineTable, TextAndStatus) {
    const CommandLine& c = GetParam();
    auto r = harness::run_program(kPelmint, c.args, "n\n");
    const bool usage = c.out.rfind("usage", 0) == 0;
    EXPECT_EQ(r.out, usage ? usage_text() + c.out.substr(5) : c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.signal, 0);
}

const std::string kLongName(128, 'h');
const std::string kLongServer = "127." + std::string(123, '0') + "1";  // 128 characters

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTable,
    testing::Values(
        CommandLine{"NoArgument", {}, "usage", "", 1}, CommandLine{"OnlyOptions", {"-dv", "-r"}, "usage", "", 1},
        CommandLine{"QuestionMark", {"-?", "127.0.0.1"}, "usage", "", 1},
        CommandLine{"UnknownLetter", {"-x", "127.0.0.1"}, "usage", "", 1},
        CommandLine{"UnknownLetterAfterGoodOnes", {"-dvz", "127.0.0.1"}, "usage", "", 1},
        CommandLine{"LoneDashIsPassedOver", {"-", "-v"}, "usage", "", 1},
        CommandLine{"OptionAfterTheHostIsTheSize", {"127.0.0.1", "-d"}, kLength, "", 1},
        CommandLine{"SizeZero", {"127.0.0.1", "0"}, kLength, "", 1},
        CommandLine{"SizeAboveTheLimit", {"127.0.0.1", "5000"}, "", kTooLarge, 1},
        CommandLine{"SizeThatWouldWrapToFiftySix", {"127.0.0.1", "4294967352"}, "", kTooLarge, 1},
        CommandLine{"CountZero", {"127.0.0.1", "56", "0"}, kCount, "", 1},
        CommandLine{"CountNegative", {"-v", "127.0.0.1", "56", "-3"}, kCount, "", 1},
        CommandLine{"ServerWithALetterEndsQuietly", {"127.0.0.1", "1.a"}, "", "", 0},
        // A number with a dot names a SOCKS server, never the size; but only four
        // numbers 0-255 are an address (127.56 is none).
        CommandLine{"NumberWithADotIsTheServer",
                    {"127.0.0.1", "127.56", "56"},
                    "Invalid SOCKS server address 127.56 \n",
                    "",
                    0},
        CommandLine{"ServerWhereNoneListens",
                    {"127.0.0.1", "127.0.0.56", "56"},
                    kAuthQuestion + "Sorry zelkd gateway 127.0.0.56 can not be reached... \n",
                    "",
                    4},
        // Never the broadcast address that inet_addr makes of these.
        CommandLine{"ServerNumberAbove255", {"127.0.0.1", "999.1.1.1"}, invalid_server("999.1.1.1"), "", 0},
        CommandLine{"ServerOfThreeNumbers", {"127.0.0.1", "1.2.3"}, invalid_server("1.2.3"), "", 0},
        CommandLine{"ServerWithALeadingZero", {"127.0.0.1", "01.2.3.4"}, invalid_server("01.2.3.4"), "", 0},
        CommandLine{"ServerOfFiveNumbers", {"127.0.0.1", "1.2.3.4.5"}, invalid_server("1.2.3.4.5"), "", 0},
        CommandLine{"ServerEndingInADot", {"127.0.0.1", "127.0.0.1."}, invalid_server("127.0.0.1."), "", 0},
        CommandLine{"ServerOfDotsOnly", {"127.0.0.1", "..."}, invalid_server("..."), "", 0},
        // ADDRESS:PORT takes a port of 1 to 65535, digits only.
        CommandLine{"ServerPortZero", {"127.0.0.1", "127.0.0.56:0"}, "usage" + bad_port("127.0.0.56:0"), "", 1},
        CommandLine{"ServerPortEmpty", {"127.0.0.1", "127.0.0.56:"}, "usage" + bad_port("127.0.0.56:"), "", 1},
        CommandLine{
            "ServerPortTooLarge", {"127.0.0.1", "127.0.0.56:65536"}, "usage" + bad_port("127.0.0.56:65536"), "", 1},
        CommandLine{
            "ServerPortNotANumber", {"127.0.0.1", "127.0.0.56:socks"}, "usage" + bad_port("127.0.0.56:socks"), "", 1},
        CommandLine{"ServerWithALetterAndAPortEndsQuietly", {"127.0.0.1", "1.a:1080"}, "", "", 0},
        CommandLine{"ServerOnItsPortWhereNoneListens",
                    {"127.0.0.1", "127.0.0.56:9050", "56"},
                    kAuthQuestion + "Sorry zelkd gateway 127.0.0.56 can not be reached... \n",
                    "",
                    4},
        CommandLine{"SocksSizeZero", {"127.0.0.1", "127.0.0.56", "0"}, kLength, "", 1},
        CommandLine{"SocksCountNotANumber", {"127.0.0.1", "127.0.0.56", "56", "x"}, kCount, "", 1},
        CommandLine{"SocksSizeAboveTheLimit", {"127.0.0.1", "127.0.0.56", "4097"}, "", kTooLarge, 1},
        // Texts that do not fit their 127 characters are refused, not cut.
        CommandLine{"SocksHostTooLong", {kLongName, "127.0.0.56"}, "usage", "", 1},
        CommandLine{"SocksServerTooLong", {"127.0.0.1", kLongServer}, "usage", "", 1}),
    [](const testing::TestParamInfo<CommandLine>& p) { return std::string(p.param.name); });

// In a network namespace of its own no lookup leaves the machine.
TEST(CommandLine, UnknownHostInDirectMode) {
    auto probe = harness::run_program("/usr/bin/unshare", {"-n", "true"});
    if (probe.status != 0) GTEST_SKIP() << "no network namespaces here (needs root)";
    auto r = harness::run_program("/usr/bin/unshare", {"-n", kPelmint, "nosuchhost.invalid", "56", "1"});
    EXPECT_EQ(r.out, kPelmint + ": unknown host nosuchhost.invalid\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
