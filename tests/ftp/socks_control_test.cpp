// The control connection through a scripted SOCKS server.
#include <gtest/gtest.h>

#include "tests/ftp/session.h"

using namespace ftptest;
using harness::ScriptedPeer;

namespace {

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

const std::string kConnectReply = bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x01});
const std::string kAuthQuestion = "enter Y for userid/password authentication: ";
const std::string kCredentialPrompts = "enter zelkd user name: enter zelkd password : ";

// The FTP dialogue after the CONNECT reply: login and bye.
void script_ftp(ScriptedPeer& peer) {
    peer.send(kGreeting).receive_until("\r\n").send(kLoggedIn).receive_until("\r\n").send(kGoodbye);
}

const std::string kFtpSent = "USER anonymous\r\nquit\r\n";
const std::string kFtpShown = kGreeting + "enter user name: " + kLoggedIn + "ftp> " + kGoodbye;

struct SocksRun {
    std::string socks = harness::next_loopback_address();
    ScriptedPeer peer{socks, 1080};
    harness::RunResult run(const std::string& destination, const std::string& input) {
        peer.start();
        auto r = harness::run_program(kTovarek, {destination, socks}, input);
        EXPECT_EQ(peer.failure(), "");
        return r;
    }
};

TEST(SocksControl, WithoutAuthenticationConnectsToAnAddress) {
    SocksRun t;
    t.peer.receive(3).send(bytes({5, 0})).receive(10).send(kConnectReply);
    script_ftp(t.peer);
    auto r = t.run("127.1.2.3", "n\nanonymous\nbye\n");
    EXPECT_EQ(t.peer.received(), bytes({5, 1, 0}) + bytes({5, 1, 0, 1, 127, 1, 2, 3, 0, 21}) + kFtpSent);
    EXPECT_EQ(r.out, socks_banner(t.socks) + kAuthQuestion + kFtpShown);
    EXPECT_EQ(r.status, 0);
}

TEST(SocksControl, NameTravelsToTheServerAndTheInterfacesGiveTheLocalAddress) {
    SocksRun t;
    const std::string name = "ftp.lab.example";  // 15 characters, never looked up here
    t.peer.receive(3).send(bytes({5, 0})).receive(22).send(kConnectReply);
    script_ftp(t.peer);
    auto r = t.run(name, "\nanonymous\nbye\n");
    EXPECT_EQ(t.peer.received(), bytes({5, 1, 0}) + bytes({5, 1, 0, 3, 15}) + name + bytes({0, 21}) + kFtpSent);
    EXPECT_EQ(r.out, socks_banner(t.socks) + kAuthQuestion + kFtpShown);
}

// Digits and dots that are no IPv4 address are a name for the SOCKS server.
TEST(SocksControl, MistypedAddressTravelsAsAName) {
    for (const std::string name : {"127.0.60.256", "127.1", "1.2.3.4.5", "01.2.3.4"}) {
        SocksRun t;
        t.peer.receive(3).send(bytes({5, 0})).receive(7 + name.size()).send(kConnectReply);
        script_ftp(t.peer);
        auto r = t.run(name, "n\nanonymous\nbye\n");
        EXPECT_EQ(t.peer.received(), bytes({5, 1, 0}) + bytes({5, 1, 0, 3, static_cast<int>(name.size())}) + name +
                                         bytes({0, 21}) + kFtpSent)
            << name;
        EXPECT_EQ(r.status, 0);
    }
}

TEST(SocksControl, UserAndPasswordSubNegotiation) {
    SocksRun t;
    t.peer.receive(4).send(bytes({5, 2})).receive(8).send(bytes({1, 0})).receive(10).send(kConnectReply);
    script_ftp(t.peer);
    auto r = t.run("127.1.2.3", "y\nbob extra\npw\nanonymous\nbye\n");
    EXPECT_EQ(t.peer.received(), bytes({5, 2, 2, 0}) + bytes({5, 3}) + "bob" + bytes({2}) + "pw" +
                                     bytes({5, 1, 0, 1, 127, 1, 2, 3, 0, 21}) + kFtpSent);
    std::string shown = r.out.substr(r.out.find(kAuthQuestion));
    EXPECT_EQ(shown, kAuthQuestion + kCredentialPrompts + kFtpShown);
    EXPECT_EQ(r.status, 0);
}

TEST(SocksControl, DeclinedAuthenticationStillAnswersMethodTwo) {
    SocksRun t;
    t.peer.receive(3).send(bytes({5, 2})).receive(3).send(bytes({5, 0})).receive(10).send(kConnectReply);
    script_ftp(t.peer);
    auto r = t.run("127.1.2.3", "no\nanonymous\nbye\n");
    EXPECT_EQ(t.peer.received(),
              bytes({5, 1, 0}) + bytes({5, 0, 0}) + bytes({5, 1, 0, 1, 127, 1, 2, 3, 0, 21}) + kFtpSent);
    EXPECT_EQ(r.status, 0);
}

TEST(SocksControl, GreetingInTheSameSegmentAsTheConnectReplyIsShown) {
    SocksRun t;
    t.peer.receive(3)
        .send(bytes({5, 0}))
        .receive(10)
        .send(kConnectReply + kGreeting)
        .receive_until("\r\n")
        .send(kLoggedIn)
        .receive_until("\r\n")
        .send(kGoodbye);
    auto r = t.run("127.1.2.3", "n\nanonymous\nbye\n");
    EXPECT_EQ(r.out.substr(r.out.find(kAuthQuestion)), kAuthQuestion + kFtpShown);
    EXPECT_EQ(r.status, 0);
}

TEST(SocksControl, ConnectReplyOfTwoBytesSucceeds) {
    SocksRun t;
    t.peer.receive(3).send(bytes({5, 0})).receive(10).send(bytes({5, 0})).until_read();
    script_ftp(t.peer);
    auto r = t.run("127.1.2.3", "n\nanonymous\nbye\n");
    EXPECT_EQ(r.out.substr(r.out.find(kAuthQuestion)), kAuthQuestion + kFtpShown);
    EXPECT_EQ(r.status, 0);
}

struct Refusal {
    const char* name;
    std::string input;                // the answers to the credential questions
    std::vector<std::string> script;  // alternately: bytes to receive (by count), bytes to send
    std::string message;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

const Refusal kRefusals[] = {
    {"MethodReplyOfOneByte", "n\n", {"3", bytes({5})}, "Socks V5 authentication invalid answer \n"},
    {"MethodReplyClosed", "n\n", {"3", ""}, "Socks V5 authentication invalid answer \n"},
    {"NoAcceptableMethod", "n\n", {"3", bytes({5, 255})}, "Socks V5 authentication NOT accepted \n"},
    {"OtherMethodSelected", "n\n", {"3", bytes({5, 1})}, "Socks V5 incorrect authentication negotiation \n"},
    {"SubNegotiationRefused",
     "y\nu\np\n",
     {"4", bytes({5, 2}), "5", bytes({1, 1})},
     "Socks V5 incorrect authentication negotiation \n"},
    {"SubNegotiationClosed",
     "y\nu\np\n",
     {"4", bytes({5, 2}), "5", ""},
     "Socks V5 incorrect authentication negotiation \n"},
    {"ConnectReplyOfOneByte", "n\n", {"3", bytes({5, 0}), "10", bytes({5})}, "Socks V5 invalid connect answer \n"},
    {"ConnectRefused",
     "n\n",
     {"3", bytes({5, 0}), "10", bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})},
     "Socks V5 negative answer on connect \n"},
};

class SocksRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(SocksRefusal, EndsWithItsMessageAndStatusFour) {
    const Refusal& c = GetParam();
    SocksRun t;
    for (size_t i = 0; i + 1 < c.script.size(); i += 2) {
        t.peer.receive(std::stoul(c.script[i]));
        if (c.script[i + 1].empty()) {
            t.peer.close();
        } else {
            t.peer.send(c.script[i + 1]);
        }
    }
    auto r = t.run("127.1.2.3", c.input + "anonymous\n");
    std::string shown = r.out.substr(r.out.find(kAuthQuestion));
    std::string prompts = c.input[0] == 'y' ? kAuthQuestion + kCredentialPrompts : kAuthQuestion;
    EXPECT_EQ(shown, prompts + c.message);
    EXPECT_EQ(r.status, 4);
}

INSTANTIATE_TEST_SUITE_P(Rows, SocksRefusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

TEST(SocksControl, UnreachableSocksServerEndsWithStatusZero) {
    std::string socks = harness::next_loopback_address();
    auto r = harness::run_program(kTovarek, {"127.1.2.3", socks}, "n\n");
    EXPECT_EQ(r.out.substr(r.out.find(kAuthQuestion)),
              kAuthQuestion + "Sorry zelkd gateway " + socks + " can not be reached... \n");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
