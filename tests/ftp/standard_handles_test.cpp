// Started without a standard handle, tovarek must not take its control
// connection for the console: the server's lines are no typed commands, and
// the prompts and replies are no commands to the server.
#include <gtest/gtest.h>

#include "tests/ftp/session.h"

using namespace ftptest;

namespace {

struct ClosedHandles {
    const char* name;
    std::vector<int> closed;
    std::string input;  // typed, when handle 0 is there
    std::string sent;   // what the server gets, all of it
};

void PrintTo(const ClosedHandles& c, std::ostream* os) { *os << c.name; }

class StartedWithout : public testing::TestWithParam<ClosedHandles> {};

// A hostile server puts commands in the lines of its replies, for a socket
// that became handle 0 to read as typed lines.
TEST_P(StartedWithout, OnlyTheLoginAndQuitReachTheServer) {
    const ClosedHandles& c = GetParam();
    const std::string addr = harness::next_loopback_address();
    harness::ScriptedPeer peer(addr, 21);
    const std::string commands = "put /etc/passwd\r\nget evil /tmp/planted\r\nbye\r\n";
    peer.send("220-Ready\r\n" + commands + "220 Ready\r\n")
        .receive_until("\r\n")
        .send("230-Logged in\r\n" + commands + "230 Logged in\r\n")
        .receive_until("\r\n")
        .send(kGoodbye);
    peer.start();
    harness::ProgramRun run(kTovarek, {addr}, {}, "", c.closed);
    run.send(c.input);
    auto r = run.finish();
    EXPECT_TRUE(peer.join());
    EXPECT_EQ(peer.failure(), "");
    EXPECT_EQ(peer.received(), c.sent);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartedWithout,
                         testing::Values(
                             // No console: the end of input at once, an empty user name, then bye.
                             ClosedHandles{"Input", {0}, "", "USER \r\nquit\r\n"},
                             // No prompt text and no echoed reply may go to the server.
                             ClosedHandles{"Output", {1}, "anonymous\nbye\n", "USER anonymous\r\nquit\r\n"},
                             ClosedHandles{"AllThree", {0, 1, 2}, "", "USER \r\nquit\r\n"}),
                         [](const testing::TestParamInfo<ClosedHandles>& p) { return std::string(p.param.name); });

}  // namespace
