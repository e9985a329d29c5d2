// --help and --version, alone on the command line, for every program of the
// kit; beside anything else each program reads its command line as before.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace {

struct Row {
    const char* name;
    std::string program;  // its path
    std::vector<std::string> args;
    // "usage": what the program writes when started without an argument,
    // which its own tests hold byte for byte; else the exact text.
    std::string out;
    int status;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::string version_line(const std::string& name) { return name + " (sockskit) " KIT_VERSION "\n"; }

std::vector<Row> rows() {
    std::vector<Row> all;
#ifdef TOVAREK_PATH
    all.push_back({"TovarekHelp", TOVAREK_PATH, {"--help"}, "usage", 0});
    all.push_back({"TovarekVersion", TOVAREK_PATH, {"--version"}, version_line("tovarek"), 0});
    // Not alone: an argument that begins with "-", and a SOCKS server that is no address.
    all.push_back({"TovarekVersionWithDestination", TOVAREK_PATH, {"--version", "127.0.0.1"}, "usage", 0});
    all.push_back({"TovarekHelpAsSocksServer", TOVAREK_PATH, {"127.0.0.1", "--help"}, "usage", 0});
#endif
#ifdef PELMINT_PATH
    all.push_back({"PelmintHelp", PELMINT_PATH, {"--help"}, "usage", 0});
    all.push_back({"PelmintVersion", PELMINT_PATH, {"--version"}, version_line("pelmint"), 0});
    // Not alone: unknown option letters, the usage with status 1.
    all.push_back({"PelmintHelpWithHost", PELMINT_PATH, {"--help", "127.0.0.1"}, "usage", 1});
    all.push_back({"PelmintVersionAfterAnOption", PELMINT_PATH, {"-v", "--version"}, "usage", 1});
    all.push_back({"PelmintHelpTwice", PELMINT_PATH, {"--help", "--help"}, "usage", 1});
#endif
#ifdef QUORLIN_PATH
    // With a second argument quorlin posts the words (its own tests show it).
    all.push_back({"QuorlinHelp", QUORLIN_PATH, {"--help"}, "usage", 0});
    all.push_back({"QuorlinVersion", QUORLIN_PATH, {"--version"}, version_line("quorlin"), 0});
#endif
#ifdef SOCKSCHECK_PATH
    all.push_back({"SockscheckVersion", SOCKSCHECK_PATH, {"--version"}, version_line("sockscheck"), 0});
#endif
    return all;
}

class AloneOnTheCommandLine : public testing::TestWithParam<Row> {};

TEST_P(AloneOnTheCommandLine, TextOnStandardOutputAndStatus) {
    const Row& row = GetParam();
    std::string expected = row.out;
    if (expected == "usage") {
        harness::RunResult bare = harness::run_program(row.program, {});
        ASSERT_FALSE(bare.out.empty());
        expected = bare.out;
    }
    // Nothing is read: standard input would answer a prompt.
    harness::RunResult run = harness::run_program(row.program, row.args, "y\nuser\npassword\n");
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.signal, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, AloneOnTheCommandLine, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& p) { return std::string(p.param.name); });

}  // namespace
