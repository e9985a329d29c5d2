// --log-dir: a file per check with every byte of its sockets, a line per send
// or receive.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/check/script_server.h"
#include "tests/check/support.h"

using namespace checktest;

namespace {

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ByteLog, EachCheckHasItsBytesLineByLine) {
    std::string address = harness::next_loopback_address();
    // Refuses every CONNECT with REP 1, after method 0.
    ScriptServer server(address, [](const Client& c) {
        Request r;
        if (c.greet(0) && c.read_request(&r)) c.reply(1, "192.0.2.1", 0x1f90);
    });
    ASSERT_TRUE(server.start());
    harness::TempDir dir;
    auto r =
        harness::run_program(kSockscheck, {"--timeout", "0.5", "--log-dir", dir.path(), server.server()}, "", 60000);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string& name : kChecks) {
        std::ifstream in(dir.file(name + ".log"));
        EXPECT_TRUE(in.good()) << name;
    }
    std::string log = file_text(dir.file("connect.ipv4.log"));
    // The greeting out, its answer, the CONNECT, and the reply as it was read.
    const std::regex lines(
        R"(socket (\d+) is 127\.0\.0\.1:\d+\n)"
        R"( +\d+\.\d{3} ms > socket \1 3 bytes: 05 01 00  "\.\.\."\n)"
        R"( +\d+\.\d{3} ms < socket \1 2 bytes: 05 00  "\.\."\n)"
        R"( +\d+\.\d{3} ms > socket \1 10 bytes: 05 01 00 01 7f 00 00 01 [0-9a-f]{2} [0-9a-f]{2}  "\.{8}[ -~]{2}"\n)"
        R"( +\d+\.\d{3} ms < socket \1 4 bytes: 05 01 00 01  "\.\.\.\."\n)"
        R"( +\d+\.\d{3} ms < socket \1 6 bytes: c0 00 02 01 1f 90  "\.\.\.\.\.\.")"
        "\n");
    EXPECT_TRUE(std::regex_match(log, lines)) << log;
    // A check that the runner skipped touched no socket.
    EXPECT_EQ(file_text(dir.file("connect.half-close.log")), "");
}

}  // namespace
