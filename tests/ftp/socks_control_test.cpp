// The control connection through a scripted SOCKS server.
#include <gtest/gtest.h>

#include "tests/ftp/session.h"

using namespace ftptest;
using harness::ScriptedPeer;

namespace {

// Takes values from 0 to 255. The messages are built from numbers because a plain string literal
// would end at its first zero byte, and nearly all of them contain zeros.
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
    // Two lines are read, USER and quit. The 230 comes straight after USER, so no password is
    // asked for.
    peer.send(kGreeting).receive_until("\r\n").send(kLoggedIn).receive_until("\r\n").send(kGoodbye);
}

const std::string kFtpSent = "USER anonymous\r\nquit\r\n";
const std::string kFtpShown = kGreeting + "enter user name: " + kLoggedIn + "ftp> " + kGoodbye;

// socks must stay above peer: members are initialised in this order and peer uses the address. The
// script has to be complete before run(), which starts the peer ahead of the program so that a
// listener is there. Port 1080 is what the client uses when the address names none.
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
    // The first 3 bytes offer a single method, 0 for no authentication. The request has 10: 4 of
    // header, 4 of address and 2 of port, where 0, 21 is the default FTP port.
    t.peer.receive(3).send(bytes({5, 0})).receive(10).send(kConnectReply);
    script_ftp(t.peer);
    auto r = t.run("127.1.2.3", "n\nanonymous\nbye\n");
    EXPECT_EQ(t.peer.received(), bytes({5, 1, 0}) + bytes({5, 1, 0, 1, 127, 1, 2, 3, 0, 21}) + kFtpSent);
    EXPECT_EQ(r.out, socks_banner(t.socks) + kAuthQuestion + kFtpShown);
    EXPECT_EQ(r.status, 0);
}

// ADDRESS:PORT reaches the SOCKS server there, and HOST:PORT puts that
// port (and only the host) in the CONNECT request.
TEST(SocksControl, PortsOfBothServers) {
    std::string socks = harness::next_loopback_address();
    ScriptedPeer peer{socks, 9050};
    const std::string name = "ftp.lab.example";
    // A request with a name has 5 + 15 + 2 = 22 bytes: header and length, name, port. The port
    // bytes 0x08, 0x49 are 8 x 256 + 73 = 2121. SocksRun does not fit here, as its port is fixed.
    peer.receive(3).send(bytes({5, 0})).receive(22).send(kConnectReply);
    script_ftp(peer);
    peer.start();
    auto r = harness::run_program(kTovarek, {name + ":2121", socks + ":9050"}, "n\nanonymous\nbye\n");
    EXPECT_EQ(peer.failure(), "");
    EXPECT_EQ(peer.received(), bytes({5, 1, 0}) + bytes({5, 1, 0, 3, 15}) + name + bytes({0x08, 0x49}) + kFtpSent);
    EXPECT_EQ(r.out, socks_banner(socks) + kAuthQuestion + kFtpShown);
    EXPECT_EQ(r.status, 0);
}

TEST(SocksControl, NameTravelsToTheServerAndTheInterfacesGiveTheLocalAddress) {
    SocksRun t;
    const std::string name = "ftp.lab.example";  // 15 characters, never looked up here
    t.peer.receive(3).send(bytes({5, 0})).receive(22).send(kConnectReply);
    script_ftp(t.peer);
    // The empty first line answers the authentication question and counts as a no.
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
    // Methods 2 and 0 are offered. The credentials take 1 + 1 + 3 + 1 + 2 = 8 bytes: a leading 5,
    // then name and password, each after its length. "bob extra" is cut to its first word.
    EXPECT_EQ(t.peer.received(), bytes({5, 2, 2, 0}) + bytes({5, 3}) + "bob" + bytes({2}) + "pw" +
                                     bytes({5, 1, 0, 1, 127, 1, 2, 3, 0, 21}) + kFtpSent);
    std::string shown = r.out.substr(r.out.find(kAuthQuestion));
    EXPECT_EQ(shown, kAuthQuestion + kCredentialPrompts + kFtpShown);
    EXPECT_EQ(r.status, 0);
}

// The client offered method 0 alone, yet the server picks 2. The answer 5, 0, 0 carries an empty
// name and an empty password. In the server's 5, 0 the second byte is the status, and zero lets
// the session go on.
TEST(SocksControl, DeclinedAuthenticationStillAnswersMethodTwo) {
    SocksRun t;
    t.peer.receive(3).send(bytes({5, 2})).receive(3).send(bytes({5, 0})).receive(10).send(kConnectReply);
    script_ftp(t.peer);
    auto r = t.run("127.1.2.3", "no\nanonymous\nbye\n");
    EXPECT_EQ(t.peer.received(),
              bytes({5, 1, 0}) + bytes({5, 0, 0}) + bytes({5, 1, 0, 1, 127, 1, 2, 3, 0, 21}) + kFtpSent);
    EXPECT_EQ(r.status, 0);
}

// What follows the ten bytes of the CONNECT reply already belongs to FTP. If the client dropped
// it, it would wait for a greeting that is gone.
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
    // Version and status are enough to accept. The pause keeps the greeting from arriving together
    // with these two bytes, where it could pass for the rest of the reply.
    t.peer.receive(3).send(bytes({5, 0})).receive(10).send(bytes({5, 0})).pause(200);
    script_ftp(t.peer);
    auto r = t.run("127.1.2.3", "n\nanonymous\nbye\n");
    EXPECT_EQ(r.out.substr(r.out.find(kAuthQuestion)), kAuthQuestion + kFtpShown);
    EXPECT_EQ(r.status, 0);
}

// The script is read in pairs, so it needs an even number of entries. Counts are decimal text for
// std::stoul(), and an empty string in the sending place closes the connection.
struct Refusal {
    const char* name;
    std::string input;                // the answers to the credential questions
    std::vector<std::string> script;  // alternately: bytes to receive (by count), bytes to send
    std::string message;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

// The rows go through the negotiation in order. 255 turns down what was offered, 1 is a method the
// client did not offer, and in the last row the second 5 is the status of the CONNECT, where 0
// would mean success.
const Refusal kRefusals[] = {
    {"MethodReplyOfOneByte", "n\n", {"3", bytes({5})}, "Socks V5 authentication invalid answer \n"},
    {"MethodReplyClosed", "n\n", {"3", ""}, "Socks V5 authentication invalid answer \n"},
    {"NoAcceptableMethod", "n\n", {"3", bytes({5, 255})}, "Socks V5 authentication NOT accepted \n"},
    {"OtherMethodSelected", "n\n", {"3", bytes({5, 1})}, "Socks V5 incorrect authentication negotiation \n"},
    // RFC 1929 has no empty name and password: 5, 0, 0 refused is tried no other way.
    {"DeclinedThenSubNegotiationRefused",
     "n\n",
     {"3", bytes({5, 2}), "3", bytes({1, 1})},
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
    // The user name is typed ahead, but the program must end before it asks for it.
    auto r = t.run("127.1.2.3", c.input + "anonymous\n");
    std::string shown = r.out.substr(r.out.find(kAuthQuestion));
    std::string prompts = c.input[0] == 'y' ? kAuthQuestion + kCredentialPrompts : kAuthQuestion;
    EXPECT_EQ(shown, prompts + c.message);
    EXPECT_EQ(r.status, 4);
}

INSTANTIATE_TEST_SUITE_P(Rows, SocksRefusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

// A server that refuses the kit's form of the credentials (status not 0,
// or the connection closed) is asked once more on a new connection, in
// RFC 1929's form with the same credentials; its reply's version byte is
// not examined.
struct Retry {
    const char* name;
    std::string kit_reply, rfc1929_reply;  // "" closes the connection
    bool accepted;
};

void PrintTo(const Retry& c, std::ostream* os) { *os << c.name; }

class SocksRetry : public testing::TestWithParam<Retry> {};

TEST_P(SocksRetry, Rfc1929FormOnceOnANewConnection) {
    const Retry& c = GetParam();
    const std::string socks = harness::next_loopback_address();
    harness::Stage stage;
    // Connections go to the parties in the order of declaration: the first gets the kit's form,
    // the second the retry.
    auto& first = stage.accepted_on(socks, 1080);
    auto& second = stage.accepted_on(socks, 1080);
    auto answer = [](harness::Stage::Party& party, const std::string& reply) -> harness::Stage::Party& {
        return reply.empty() ? party.close() : party.send(reply);
    };
    // Both forms have 8 bytes and differ in the first one alone, 5 for the kit and 1 for RFC 1929,
    // so receive(8) fits either.
    answer(first.receive(4).send(bytes({5, 2})).receive(8), c.kit_reply);
    answer(second.receive(4).send(bytes({5, 2})).receive(8), c.rfc1929_reply);
    if (c.accepted) {
        second.receive(10).send(kConnectReply);
        second.send(kGreeting).receive_until("\r\n").send(kLoggedIn).receive_until("\r\n").send(kGoodbye);
    }
    ASSERT_TRUE(stage.start());
    auto r = harness::run_program(kTovarek, {"127.1.2.3", socks}, "y\nbob\npw\nanonymous\nbye\n");
    EXPECT_EQ(stage.failures(), "");
    const std::string credentials = bytes({3}) + "bob" + bytes({2}) + "pw";
    EXPECT_EQ(first.received(), bytes({5, 2, 2, 0}) + bytes({5}) + credentials);
    // CONNECT goes out on the second connection and only after an accepted retry; after a second
    // refusal nothing more is sent.
    EXPECT_EQ(second.received(), bytes({5, 2, 2, 0}) + bytes({1}) + credentials +
                                     (c.accepted ? bytes({5, 1, 0, 1, 127, 1, 2, 3, 0, 21}) + kFtpSent : ""));
    // This notice follows the prompts directly, since the credentials typed once serve both
    // attempts.
    const std::string retried = "The SOCKS server refused the kit's authentication form; trying RFC 1929's\n";
    EXPECT_EQ(r.out.substr(r.out.find(kAuthQuestion)),
              kAuthQuestion + kCredentialPrompts + retried +
                  (c.accepted ? kFtpShown : "Socks V5 incorrect authentication negotiation \n"));
    EXPECT_EQ(r.status, c.accepted ? 0 : 4);
}

// The 5, 0 in the second row shows that a zero status is enough whatever byte precedes it. The two
// rows that fail cover both ways to refuse, by status and by closing.
INSTANTIATE_TEST_SUITE_P(Rows, SocksRetry,
                         testing::Values(Retry{"KitFormRefusedRfc1929Accepted", bytes({1, 1}), bytes({1, 0}), true},
                                         Retry{"KitFormClosedRfc1929Accepted", "", bytes({5, 0}), true},
                                         Retry{"SubNegotiationRefused", bytes({1, 1}), bytes({1, 1}), false},
                                         Retry{"SubNegotiationClosed", "", "", false}),
                         [](const testing::TestParamInfo<Retry>& p) { return std::string(p.param.name); });

// A SOCKS server that takes BIND and never answers it: the data command
// ends after the data wait's 50 seconds, no PORT is sent, and the session
// goes on.
TEST(SocksControl, BindReplyThatNeverComesEndsTheCommand) {
    const std::string socks = harness::next_loopback_address();
    // 70000 milliseconds leave 20 seconds beyond the client's wait of 50. run_program() and join()
    // below get the same limit, as a shorter one would end the test before the client gives up.
    harness::Stage stage(70000);
    auto& control = stage.accepted_on(socks, 1080);
    auto& bind = stage.accepted_on(socks, 1080);
    control.receive(3).send(bytes({5, 0})).receive(10).send(kConnectReply);
    // after_closed(bind) makes the order part of the test: the client must give up its BIND
    // connection before its quit is read.
    control.send(kGreeting).receive_until("\r\n").send(kLoggedIn).after_closed(bind).receive_until("\r\n").send(
        kGoodbye);
    // BIND has a connection and a method exchange of its own, and the "n" typed at the start still
    // holds for it. Its request differs from the CONNECT in the second byte, 2 instead of 1.
    bind.receive(3).send(bytes({5, 0})).receive(10).until_closed();
    ASSERT_TRUE(stage.start());
    auto r = harness::run_program(kTovarek, {"127.1.2.3", socks}, "n\nanonymous\ndir\nbye\n", 70000);
    EXPECT_TRUE(stage.join(70000));
    EXPECT_EQ(stage.failures(), "");
    EXPECT_EQ(control.received(), bytes({5, 1, 0}) + bytes({5, 1, 0, 1, 127, 1, 2, 3, 0, 21}) + kFtpSent);
    EXPECT_EQ(bind.received(), bytes({5, 1, 0}) + bytes({5, 2, 0, 1, 127, 1, 2, 3, 0, 21}));
    EXPECT_EQ(r.out, socks_banner(socks) + kAuthQuestion + kGreeting + "enter user name: " + kLoggedIn + "ftp> " +
                         "No BIND reply within 50 seconds: command ended \n" +
                         "The PORT command was not successfull\r\n" + "ftp> " + kGoodbye);
    EXPECT_EQ(r.status, 0);
}

TEST(SocksControl, UnreachableSocksServerEndsWithStatusFour) {
    // No peer is started on this address, so the connection fails. The question still appears,
    // because it is asked before the client connects.
    std::string socks = harness::next_loopback_address();
    auto r = harness::run_program(kTovarek, {"127.1.2.3", socks}, "n\n");
    EXPECT_EQ(r.out.substr(r.out.find(kAuthQuestion)),
              kAuthQuestion + "Sorry zelkd gateway " + socks + " can not be reached... \n");
    EXPECT_EQ(r.status, 4);
}

}  // namespace
