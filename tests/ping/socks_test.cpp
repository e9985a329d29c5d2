// SOCKS mode against a scripted SOCKS server and a scripted UDP relay.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include <gtest/gtest.h>

#include "tests/harness/harness.h"
#include "tests/ping/support.h"

using namespace pingtest;

namespace {

// Runs the program in SOCKS mode against peers played by the test: a TCP server that follows a
// script and a UDP socket that acts as the relay. The usual path is to bind the relay, script an
// association that names its port, start the program, decline authentication, catch the relayed
// echo request, check its bytes and send back a reply made from it. Output, exit status and the
// bytes the server received are compared at the end. The refusal tests stop earlier, during the
// negotiation, and expect a message and status 4.
const std::string kAuthQuestion = "enter Y for userid/password authentication: ";
const std::string kSending = "sending Socks V5 UDP associate command \n";

std::string receiving(int count) { return "UDP associate receiving " + std::to_string(count) + " bytes in answer \n"; }

// The association: greeting, UDP ASSOCIATE, and the relay that answers it.
struct RelayRun {
    // Must stay declared before `server`, which is initialised from it.
    std::string socks = harness::next_loopback_address();
    harness::ScriptedPeer server{socks, 1080};

    // Plays a negotiation without authentication and answers the request of
    // `request_length` bytes with `reply`.
    void script(size_t request_length, const std::string& reply) {
        // The first 3 bytes are the greeting 5 1 0, answered by method 0, no authentication. The
        // exact request length matters: it tells the server when to answer. The script must be
        // complete and started before the program connects.
        server.receive(3).send(bytes({5, 0})).receive(request_length).send(reply);
        server.start();
    }
};

// Version, status 0, a reserved byte, address type 1, address and port: 10 bytes, the number the
// program reports as received.
std::string associate_reply(const std::string& address, uint16_t port) {
    return bytes({5, 0, 0, 1}) + ipv4_field(address) + port_field(port);
}

std::string ipv4_request(const std::string& address) {
    // Command 3 is UDP ASSOCIATE and type 1 an IPv4 address. The request is 4 + 4 + 2 = 10 bytes,
    // hence the 10 in the scripts below.
    return bytes({5, 3, 0, 1}) + ipv4_field(address) + bytes({0, 1});
}

std::string name_request(const std::string& name) {
    // Type 3 puts a single length byte before the name, so the request is 5 + length + 2 bytes and
    // a name can have at most 255.
    return bytes({5, 3, 0, 3, static_cast<int>(name.size())}) + name + bytes({0, 1});
}

// The header every relayed datagram begins with, for an address or (empty) a name.
std::string relay_header(const std::string& address) {
    return bytes({0, 0, 0, 1}) + (address.empty() ? std::string(4, '\0') : ipv4_field(address)) + bytes({0, 1});
}

// The relayed echo request's layout, byte for byte except the time stamp's figures.
void expect_relayed_request(const Datagram& d, const std::string& header, pid_t pid, unsigned sequence, size_t length) {
    // The 46 bytes beyond the data are the 10-byte relay header, the 8-byte ICMP header and 28
    // zero bytes at the end. An assertion stops the function here, because the offsets below hold
    // just for this size.
    ASSERT_EQ(d.bytes.size(), length + 46);
    EXPECT_EQ(hex(d.bytes.substr(0, 10)), hex(header));
    // The identifier is the low 16 bits of the process id, stored low byte first: process 0x12345
    // gives 0x2345, sent as 45 23. The comparison skips bytes 12 and 13, the checksum, which is
    // verified as a whole at the end.
    const unsigned identifier = static_cast<unsigned>(pid) & 0xffff;
    EXPECT_EQ(hex(d.bytes.substr(10, 2)), hex(bytes({8, 0})));
    EXPECT_EQ(hex(d.bytes.substr(14, 4)),
              hex(bytes({static_cast<int>(identifier & 0xff), static_cast<int>(identifier >> 8),
                         static_cast<int>(sequence & 0xff), static_cast<int>(sequence >> 8)})));
    const std::string data = d.bytes.substr(18, length);
    // Eight bytes is the least that holds a time stamp. Shorter data carries neither stamp nor
    // pattern and must be zero.
    if (length >= 8) {
        // Hours, minutes, seconds, hundredths, day, month, year least significant byte first.
        auto b = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
        EXPECT_LT(b(0), 24);
        EXPECT_LT(b(1), 60);
        // A leap second can make this 60.
        EXPECT_LE(b(2), 60);
        EXPECT_LT(b(3), 100);
        EXPECT_GE(b(4), 1);
        EXPECT_LE(b(4), 31);
        EXPECT_GE(b(5), 1);
        EXPECT_LE(b(5), 12);
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        const int year = b(6) | b(7) << 8;
        // The stamp was made a moment before this check, so around New Year it may still carry the
        // previous year.
        EXPECT_TRUE(year == local.tm_year + 1900 || year == local.tm_year + 1899) << year;
        // The pattern counts from the start of the data, not from the end of the stamp, and wraps
        // at 256: byte 8 is 8 and byte 256 is 0.
        for (size_t i = 8; i < length; ++i) {
            ASSERT_EQ(static_cast<unsigned char>(data[i]), i & 0xff) << "data byte " << i;
        }
    } else {
        EXPECT_EQ(data, std::string(length, '\0'));
    }
    EXPECT_EQ(d.bytes.substr(18 + length), std::string(28, '\0'));
    EXPECT_EQ(checksum_of(d.bytes, 10), 0) << "the checksum over the L + 36 bytes from offset 10";
}

// The relay's answer: the request's header and ICMP part, turned into an echo reply.
std::string echo_reply_to(const Datagram& request, int identifier_change = 0) {
    // The copy keeps the header, stamp, pattern and the 28 trailing bytes, so the program finds
    // its own time stamp in it. The type changes from 8 to 0 and the identifier's low byte may be
    // shifted, so the checksum from offset 10 on has to be made last.
    std::string reply = request.bytes;
    reply[10] = 0;
    reply[14] = static_cast<char>(reply[14] + identifier_change);
    set_icmp_checksum(reply, 10);
    return reply;
}

// Who else sends a copy of the reply to the program's port.
enum class Forger { None, OtherAddress, RelayAddressOtherPort };

// One row describes a whole run: what is asked for, what the SOCKS server and the relay must see,
// who answers, and the one line expected after the PING line.
struct Exchange {
    const char* name;
    std::string destination;
    std::string request;  // UDP ASSOCIATE
    std::string header;   // the address in every datagram's header ("" for a name)
    size_t length;
    std::string line;  // the reply's line, or the line that says none came
    Forger forger = Forger::None;
    bool relay_answers = true;
};

void PrintTo(const Exchange& c, std::ostream* os) { *os << c.name; }

class RelayedExchange : public testing::TestWithParam<Exchange> {};

TEST_P(RelayedExchange, RequestLayoutAndReplyLine) {
    const Exchange& c = GetParam();
    RelayRun t;
    const std::string relay_address = harness::next_loopback_address();
    // Bound before the script is written, since the port it got goes into the server's answer and
    // is where the program will send.
    UdpPeer relay(relay_address);
    ASSERT_TRUE(relay.bound());
    t.script(c.request.size(), associate_reply(relay_address, relay.port()));
    harness::ProgramRun run(kPelmint, {c.destination, t.socks, std::to_string(c.length), "1"});
    run.send("n\n");
    Datagram d;
    ASSERT_TRUE(relay.receive(d)) << run.output();
    // The process id is needed because the identifier is derived from it. A single request is
    // sent, so the sequence number is 0.
    expect_relayed_request(d, relay_header(c.header), run.pid(), 0, c.length);
    if (c.forger != Forger::None) {
        // A byte-perfect copy of the genuine reply, sent first.
        UdpPeer forger(c.forger == Forger::OtherAddress ? harness::next_loopback_address() : relay_address);
        // The forger gets a socket of its own while the relay still holds its port, so even on the
        // relay's address its port differs. Its copy goes out before the genuine reply, so a
        // program that took the first matching datagram would fall for it.
        ASSERT_TRUE(forger.bound());
        forger.send_to(d.from, echo_reply_to(d));
    }
    if (c.relay_answers) relay.send_to(d.from, echo_reply_to(d));
    auto r = run.finish();
    EXPECT_EQ(t.server.failure(), "");
    // The SOCKS server must have received the greeting and the request and nothing else.
    EXPECT_EQ(hex(t.server.received()), hex(bytes({5, 1, 0}) + c.request));
    const std::string expected = kAuthQuestion + kSending + receiving(10) + "PING " + c.destination + ": " +
                                 std::to_string(c.length) + " data bytes\n" + c.line;
    EXPECT_TRUE(matches(expected, r.out)) << "expected:\n" << expected << "\nshown:\n" << r.out;
    EXPECT_EQ(r.err, "");
    // Not one reply is a failure, said in the last line.
    EXPECT_EQ(r.status, c.relay_answers ? 0 : 1);
}

const std::string kName = "relay.lab.example";
const std::string kNoReply = "no echo reply from 127.10.1.2: 1 requests sent\n";  // 17 characters, never looked up here

// The lengths lie around the limits: 7 bytes leave no room for a stamp and give a line without a
// time, 8 hold just the stamp, and 300 take the pattern past 255. With 4096 bytes the datagram is
// 4142 long and its line says 4104, the data plus the ICMP header. In the forged cases without a
// genuine reply, the run must end with the line that says none came.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayedExchange,
    testing::Values(Exchange{"Address", "127.10.1.2", ipv4_request("127.10.1.2"), "127.10.1.2", 56,
                             "64 bytes from 127.10.1.2: icmp_seq=0. time={n}. ms\n"},
                    Exchange{"NameWithoutTimeStamp", kName, name_request(kName), "", 7,
                             "15 bytes from relay.lab.example: icmp_seq=0. \n"},
                    Exchange{"NameWithTimeStampOnly", kName, name_request(kName), "", 8,
                             "16 bytes from relay.lab.example: icmp_seq=0. time={n}. ms\n"},
                    Exchange{"PatternWraps", "127.10.1.2", ipv4_request("127.10.1.2"), "127.10.1.2", 300,
                             "308 bytes from 127.10.1.2: icmp_seq=0. time={n}. ms\n"},
                    // The largest reply the program can provoke comes back whole.
                    Exchange{"LargestSize", "127.10.1.2", ipv4_request("127.10.1.2"), "127.10.1.2", 4096,
                             "4104 bytes from 127.10.1.2: icmp_seq=0. time={n}. ms\n"},
                    // Only the relay's datagrams count: one line for the genuine reply.
                    Exchange{"ForgedCopyBesideTheReply", "127.10.1.2", ipv4_request("127.10.1.2"), "127.10.1.2", 56,
                             "64 bytes from 127.10.1.2: icmp_seq=0. time={n}. ms\n", Forger::OtherAddress},
                    // A dead host stays dead, whoever answers for it.
                    Exchange{"ForgedCopyFromAnotherAddress", "127.10.1.2", ipv4_request("127.10.1.2"), "127.10.1.2", 56,
                             kNoReply, Forger::OtherAddress, false},
                    Exchange{"ForgedCopyFromTheRelayAddressOtherPort", "127.10.1.2", ipv4_request("127.10.1.2"),
                             "127.10.1.2", 56, kNoReply, Forger::RelayAddressOtherPort, false}),
    [](const testing::TestParamInfo<Exchange>& p) { return std::string(p.param.name); });

TEST(Relayed, NextRequestAfterTheQuietWaitAndForeignRepliesAreSaid) {
    RelayRun t;
    const std::string relay_address = harness::next_loopback_address();
    UdpPeer relay(relay_address);
    ASSERT_TRUE(relay.bound());
    t.script(10, associate_reply(relay_address, relay.port()));
    harness::ProgramRun run(kPelmint, {"127.10.1.2", t.socks, "56", "2"});
    run.send("n\n");
    Datagram first, second;
    ASSERT_TRUE(relay.receive(first)) << run.output();
    // Three datagrams answer the first request: the genuine reply, one whose identifier is off by
    // one, and one turned into type 3. They must give a reply line, the "not our echo" line and
    // nothing.
    relay.send_to(first.from, echo_reply_to(first));
    relay.send_to(first.from, echo_reply_to(first, 1));  // another identifier
    std::string unreachable = first.bytes;
    unreachable[10] = 3;
    relay.send_to(first.from, unreachable);  // not verbose: nothing shown
    // The second request has to come although nothing prompts it, and it is left unanswered. The
    // status is still 0, as one reply to the run is enough.
    ASSERT_TRUE(relay.receive(second)) << run.output();
    expect_relayed_request(second, relay_header("127.10.1.2"), run.pid(), 1, 56);
    auto r = run.finish();
    const std::string expected = kAuthQuestion + kSending + receiving(10) + "PING 127.10.1.2: 56 data bytes\n" +
                                 "64 bytes from 127.10.1.2: icmp_seq=0. time={n}. ms\n" + "it was not our echo... \n";
    EXPECT_TRUE(matches(expected, r.out)) << "expected:\n" << expected << "\nshown:\n" << r.out;
    EXPECT_EQ(r.status, 0);
}

// The wait is measured from each request: a relay that is never silent for a
// whole wait still gets both requests, and the run still ends.
TEST(Relayed, ChattyRelayDoesNotHoldTheRequestsBack) {
    RelayRun t;
    const std::string relay_address = harness::next_loopback_address();
    UdpPeer relay(relay_address);
    ASSERT_TRUE(relay.bound());
    t.script(10, associate_reply(relay_address, relay.port()));
    harness::ProgramRun run(kPelmint, {"127.10.1.2", t.socks, "56", "2"});
    run.send("n\n");
    Datagram first, second;
    ASSERT_TRUE(relay.receive(first)) << run.output();
    relay.send_to(first.from, echo_reply_to(first));
    // Not verbose: the program shows nothing of these.
    std::string unreachable = first.bytes;
    unreachable[10] = 3;
    // Shared by the two threads, hence atomic. The chatter thread captures locals of this test by
    // reference, so it must be joined before the function returns.
    std::atomic<bool> chatting{true};
    std::thread chatter([&] {
        // Sixty rounds of half a second limit the chatter to about 30 seconds even if the flag
        // were never cleared.
        for (int round = 0; round < 60 && chatting; ++round) {
            relay.send_to(first.from, unreachable);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    // The result is kept and asserted after the join. An assertion that returned here would
    // destroy a thread still joinable, which ends the whole test process.
    const bool second_came = relay.receive(second);
    if (second_came) relay.send_to(second.from, echo_reply_to(second));
    // The 15 seconds allowed are fewer than the chatter can last, so the program has to end while
    // datagrams are still coming in.
    auto r = run.finish(15000);
    chatting = false;
    chatter.join();
    ASSERT_TRUE(second_came) << r.out;
    expect_relayed_request(second, relay_header("127.10.1.2"), run.pid(), 1, 56);
    Datagram third;
    // The program has ended, so a third request would already be waiting in the socket and a
    // receive with 0 is enough to find it.
    EXPECT_FALSE(relay.receive(third, 0)) << "a third request";
    const std::string expected = kAuthQuestion + kSending + receiving(10) + "PING 127.10.1.2: 56 data bytes\n" +
                                 "64 bytes from 127.10.1.2: icmp_seq=0. time={n}. ms\n" +
                                 "64 bytes from 127.10.1.2: icmp_seq=1. time={n}. ms\n";
    EXPECT_TRUE(matches(expected, r.out)) << "expected:\n" << expected << "\nshown:\n" << r.out;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
}

// The standard handles that the program starts without. With handle 0 closed there is nobody to
// answer the question, so `input` is empty in those rows.
struct ClosedHandles {
    const char* name;
    std::vector<int> closed;
    std::string input;  // the answer to the credentials question, when handle 0 is there
};

void PrintTo(const ClosedHandles& c, std::ostream* os) { *os << c.name; }

class StartedWithout : public testing::TestWithParam<ClosedHandles> {};

// A missing handle is as /dev/null: the SOCKS server and the relay get only
// their own bytes (no message that a socket on handle 1 or 2 would carry), and
// the run ends as usual.
TEST_P(StartedWithout, PeersGetOnlyTheirBytes) {
    // A new descriptor gets the lowest free number. If handle 1 were simply missing, the first
    // socket could take its place and the program's messages would then go to a peer as data. The
    // byte-exact checks on both peers below would reveal that.
    const ClosedHandles& c = GetParam();
    RelayRun t;
    const std::string relay_address = harness::next_loopback_address();
    UdpPeer relay(relay_address);
    ASSERT_TRUE(relay.bound());
    t.script(10, associate_reply(relay_address, relay.port()));
    harness::ProgramRun run(kPelmint, {"127.10.1.2", t.socks, "56", "1"}, {}, "", c.closed);
    run.send(c.input);
    Datagram d;
    ASSERT_TRUE(relay.receive(d)) << run.output();
    expect_relayed_request(d, relay_header("127.10.1.2"), run.pid(), 0, 56);
    relay.send_to(d.from, echo_reply_to(d));
    auto r = run.finish();
    // The server plays its script on its own, so it is joined before its failure text and received
    // bytes are read.
    EXPECT_TRUE(t.server.join());
    EXPECT_EQ(t.server.failure(), "");
    // The greeting 5 1 0 offers no authentication, so a question that finds no input counts the
    // same as the answer "n".
    EXPECT_EQ(hex(t.server.received()), hex(bytes({5, 1, 0}) + ipv4_request("127.10.1.2")));
    Datagram more;
    EXPECT_FALSE(relay.receive(more, 0)) << hex(more.bytes);
    // Without handle 1 there is no text to compare, and the captured output must be empty. Status
    // and peer bytes are checked in either case.
    const bool shown = std::find(c.closed.begin(), c.closed.end(), 1) == c.closed.end();
    if (shown) {
        EXPECT_TRUE(matches(kAuthQuestion + kSending + receiving(10) + "PING 127.10.1.2: 56 data bytes\n" +
                                "64 bytes from 127.10.1.2: icmp_seq=0. time={n}. ms\n",
                            r.out))
            << r.out;
    } else {
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
}

// Closing handles 1 and 2 together, or all three, leaves several low numbers free at once, so both
// the stream and the datagram socket could land on them.
INSTANTIATE_TEST_SUITE_P(Cases, StartedWithout,
                         testing::Values(ClosedHandles{"Input", {0}, ""}, ClosedHandles{"Output", {1}, "n\n"},
                                         ClosedHandles{"ErrorOutput", {2}, "n\n"},
                                         ClosedHandles{"OutputAndErrorOutput", {1, 2}, "n\n"},
                                         ClosedHandles{"AllThree", {0, 1, 2}, ""}),
                         [](const testing::TestParamInfo<ClosedHandles>& p) { return std::string(p.param.name); });

TEST(Relayed, RelayAtAddressZeroIsTheSocksServer) {
    RelayRun t;
    UdpPeer relay(t.socks);
    ASSERT_TRUE(relay.bound());
    t.script(10, associate_reply("0.0.0.0", relay.port()));
    harness::ProgramRun run(kPelmint, {"127.10.1.2", t.socks, "56", "1"});
    run.send("n\n");
    Datagram d;
    ASSERT_TRUE(relay.receive(d)) << run.output();
    expect_relayed_request(d, relay_header("127.10.1.2"), run.pid(), 0, 56);
    relay.send_to(d.from, echo_reply_to(d));
    auto r = run.finish();
    EXPECT_TRUE(matches(kAuthQuestion + kSending + receiving(10) + "PING 127.10.1.2: 56 data bytes\n" +
                            "64 bytes from 127.10.1.2: icmp_seq=0. time={n}. ms\n",
                        r.out))
        << r.out;
    EXPECT_EQ(r.status, 0);
}

TEST(Relayed, SignalEndsTheRunWithoutSummary) {
    RelayRun t;
    const std::string relay_address = harness::next_loopback_address();
    UdpPeer relay(relay_address);
    t.script(10, associate_reply(relay_address, relay.port()));
    // Neither length nor count is given. The expected text shows the default of 56 data bytes, and
    // the run is ended by the signal.
    harness::ProgramRun run(kPelmint, {"127.10.1.2", t.socks});
    run.send("n\n");
    Datagram d;
    ASSERT_TRUE(relay.receive(d)) << run.output();
    relay.send_to(d.from, echo_reply_to(d));
    // The signal is sent after the reply line has appeared, otherwise it could arrive first and
    // the output would vary.
    ASSERT_TRUE(run.wait_for("icmp_seq=0."));
    run.signal(SIGINT);
    auto r = run.finish();
    EXPECT_TRUE(matches(kAuthQuestion + kSending + receiving(10) + "PING 127.10.1.2: 56 data bytes\n" +
                            "64 bytes from 127.10.1.2: icmp_seq=0. time={n}. ms\n",
                        r.out))
        << r.out;
    // The process must be seen to end by the signal itself, not through an ordinary exit with a
    // status.
    EXPECT_EQ(r.signal, SIGINT);
}

// One failed negotiation as both sides see it: the answers typed in, the server's script, the
// bytes it must receive and the text shown. The retry fields stay empty unless a second connection
// is expected.
struct Refusal {
    const char* name;
    std::string input;                // the answers to the credential questions
    std::vector<std::string> script;  // alternately: a count to receive, bytes to send ("" closes)
    std::string sent;                 // what the server got
    std::string out;                  // after the first question
    // A second connection, for RFC 1929's form after the kit's was refused.
    std::vector<std::string> retry_script = {};
    std::string retry_sent = "";
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class Refusals : public testing::TestWithParam<Refusal> {};

TEST_P(Refusals, MessageAndStatusFour) {
    const Refusal& c = GetParam();
    const std::string socks = harness::next_loopback_address();
    harness::Stage stage;
    // Even positions are byte counts to wait for and odd ones are replies. So "3", 05 00, "10", ""
    // means receive 3, send two bytes, receive 10, then close the connection.
    auto play = [](harness::Stage::Party& party, const std::vector<std::string>& script) {
        for (size_t i = 0; i < script.size(); ++i) {
            if (i % 2 == 0) {
                party.receive(std::stoul(script[i]));
            } else if (script[i].empty()) {
                party.close();
            } else {
                party.send(script[i]);
            }
        }
    };
    auto& first = stage.accepted_on(socks, 1080);
    play(first, c.script);
    // The second party waits on the same address and port and plays the connection that follows
    // the first. It exists just for rows with a retry script, so in the others the pointer stays
    // null and its check is skipped.
    harness::Stage::Party* second = nullptr;
    if (!c.retry_script.empty()) {
        second = &stage.accepted_on(socks, 1080);
        play(*second, c.retry_script);
    }
    ASSERT_TRUE(stage.start());
    // The test stands in for no relay, as the program must give up before it sends an echo
    // request.
    auto r = harness::run_program(kPelmint, {"127.10.1.2", socks, "56", "1"}, c.input);
    EXPECT_EQ(stage.failures(), "");
    EXPECT_EQ(hex(first.received()), hex(c.sent));
    if (second != nullptr) {
        EXPECT_EQ(hex(second->received()), hex(c.retry_sent));
    }
    EXPECT_EQ(r.out, kAuthQuestion + c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 4);
}

const std::string kRequest = ipv4_request("127.10.1.2");
// Version 5 with one method offered, 0. After the answer "y" the greeting is 5 2 2 0 instead: two
// methods, username/password and none.
const std::string kWithoutAuthentication = bytes({5, 1, 0});
// The prompts follow each other without a line break because the typed answers are not part of the
// captured output.
const std::string kCredentials = "enter zelkd user name: enter zelkd password : ";
const std::string kRetried = "The SOCKS server refused the kit's authentication form; trying RFC 1929's\n";

// The reported count follows from the answer: a name of 4 characters makes 5 + 4 + 2 = 11 bytes,
// an IPv6 address 4 + 16 + 2 = 22, and a closed connection 0. The two credential forms differ in
// their first byte alone, 5 for the kit's and 1 for RFC 1929's, and "bob" with "pw" makes 8 bytes
// in both. A refusal status and a closed connection both lead to the retry, which repeats the
// greeting on a new connection. If the kit's form is accepted, there is no retry.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    testing::Values(Refusal{"NegativeAnswer",
                            "n\n",
                            {"3", bytes({5, 0}), "10", bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0})},
                            kWithoutAuthentication + kRequest,
                            kSending + receiving(10) + "Socks V5 negative answer on UDP Associate command \n"},
                    Refusal{"NameInTheAnswer",
                            "n\n",
                            {"3", bytes({5, 0}), "10", bytes({5, 0, 0, 3, 4}) + "host" + bytes({4, 0})},
                            kWithoutAuthentication + kRequest,
                            kSending + receiving(11) + "Only IP address V4 supported on UDP Associate answer\n"},
                    Refusal{"Ipv6InTheAnswer",
                            "n\n",
                            {"3", bytes({5, 0}), "10", bytes({5, 0, 0, 4}) + std::string(18, '\x01')},
                            kWithoutAuthentication + kRequest,
                            kSending + receiving(22) + "Only IP address V4 supported on UDP Associate answer\n"},
                    Refusal{"OneByte",
                            "n\n",
                            {"3", bytes({5, 0}), "10", bytes({5})},
                            kWithoutAuthentication + kRequest,
                            kSending + receiving(1) + "Socks V5 invalid UDP Associate answer \n"},
                    Refusal{"Closed",
                            "n\n",
                            {"3", bytes({5, 0}), "10", ""},
                            kWithoutAuthentication + kRequest,
                            kSending + receiving(0) + "Socks V5 invalid UDP Associate answer \n"},
                    // The relay's address is taken only from bytes that came.
                    Refusal{"AddressCutShort",
                            "n\n",
                            {"3", bytes({5, 0}), "10", bytes({5, 0, 0, 1, 127})},
                            kWithoutAuthentication + kRequest,
                            kSending + receiving(5) + "Socks V5 invalid UDP Associate answer \n"},
                    Refusal{"MethodReplyOfOneByte",
                            "n\n",
                            {"3", bytes({5})},
                            kWithoutAuthentication,
                            "Socks V5 authentication invalid answer \n"},
                    Refusal{"NoAcceptableMethod",
                            "n\n",
                            {"3", bytes({5, 255})},
                            kWithoutAuthentication,
                            "Socks V5 authentication NOT accepted \n"},
                    // The kit's form refused, then RFC 1929's on a new connection.
                    Refusal{"SubNegotiationRefused",
                            "y\nbob\npw\n",
                            {"4", bytes({5, 2}), "8", bytes({5, 1})},
                            bytes({5, 2, 2, 0}) + bytes({5, 3}) + "bob" + bytes({2}) + "pw",
                            kCredentials + kRetried + "Socks V5 incorrect authentication negotiation \n",
                            {"4", bytes({5, 2}), "8", bytes({1, 1})},
                            bytes({5, 2, 2, 0}) + bytes({1, 3}) + "bob" + bytes({2}) + "pw"},
                    Refusal{"Rfc1929FormAcceptedThenRefused",
                            "y\nbob\npw\n",
                            {"4", bytes({5, 2}), "8", ""},
                            bytes({5, 2, 2, 0}) + bytes({5, 3}) + "bob" + bytes({2}) + "pw",
                            kCredentials + kRetried + kSending + receiving(10) +
                                "Socks V5 negative answer on UDP Associate command \n",
                            {"4", bytes({5, 2}), "8", bytes({1, 0}), "10", bytes({5, 2, 0, 1, 0, 0, 0, 0, 0, 0})},
                            bytes({5, 2, 2, 0}) + bytes({1, 3}) + "bob" + bytes({2}) + "pw" + kRequest},
                    Refusal{"AuthenticatedThenRefused",
                            "y\nbob\npw\n",
                            {"4", bytes({5, 2}), "8", bytes({1, 0}), "10", bytes({5, 2, 0, 1, 0, 0, 0, 0, 0, 0})},
                            bytes({5, 2, 2, 0}) + bytes({5, 3}) + "bob" + bytes({2}) + "pw" + kRequest,
                            kCredentials + kSending + receiving(10) +
                                "Socks V5 negative answer on UDP Associate command \n"}),
    [](const testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

// Digits and dots that are no address go to the server as a name, never as 255.255.255.255.
TEST(Relayed, DottedTextThatIsNoAddressTravelsAsAName) {
    RelayRun t;
    t.script(16, bytes({5, 4, 0, 1, 0, 0, 0, 0, 0, 0}));
    auto r = harness::run_program(kPelmint, {"999.1.1.1", t.socks}, "n\n");
    EXPECT_EQ(hex(t.server.received()), hex(bytes({5, 1, 0}) + name_request("999.1.1.1")));
    EXPECT_EQ(r.out, kAuthQuestion + kSending + receiving(10) + "Socks V5 negative answer on UDP Associate command \n");
    EXPECT_EQ(r.status, 4);
}

// A server that takes UDP ASSOCIATE and never answers: the run ends after
// 50 seconds with the SOCKS failure status.
TEST(Relayed, AssociateReplyThatNeverComes) {
    const std::string socks = harness::next_loopback_address();
    // The stage, the program and the join are given 70 seconds, more than the 50 the program
    // waits, so that its own limit is the one that ends the run.
    harness::Stage stage(70000);
    auto& server = stage.accepted_on(socks, 1080);
    // The connection is held open until the program closes it. Closing it from this side would
    // count as an answer of 0 bytes and give a different message.
    server.receive(3).send(bytes({5, 0})).receive(10).until_closed();
    ASSERT_TRUE(stage.start());
    auto r = harness::run_program(kPelmint, {"127.10.1.2", socks}, "n\n", 70000);
    EXPECT_TRUE(stage.join(70000));
    EXPECT_EQ(stage.failures(), "");
    EXPECT_EQ(r.out, kAuthQuestion + kSending + "No UDP ASSOCIATE reply within 50 seconds \n");
    EXPECT_EQ(r.status, 4);
}

// ADDRESS:PORT: the SOCKS server is reached on that port.
TEST(Relayed, SocksServerOnItsOwnPort) {
    const std::string socks = harness::next_loopback_address();
    // The server listens on 9050, so a program that ignored the port in its argument would not
    // reach it. The refusal keeps the run short and makes a relay unnecessary.
    harness::ScriptedPeer server{socks, 9050};
    server.receive(3).send(bytes({5, 0})).receive(10).send(bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0}));
    server.start();
    auto r = harness::run_program(kPelmint, {"127.10.1.2", socks + ":9050"}, "n\n");
    EXPECT_EQ(server.failure(), "");
    EXPECT_EQ(hex(server.received()), hex(bytes({5, 1, 0}) + ipv4_request("127.10.1.2")));
    EXPECT_EQ(r.out, kAuthQuestion + kSending + receiving(10) + "Socks V5 negative answer on UDP Associate command \n");
    EXPECT_EQ(r.status, 4);
}

// With no descriptor left for the stream socket, the failure is said and ends the run.
TEST(Relayed, StreamSocketThatCannotBeMadeIsReported) {
    // The leak check at the end would need a descriptor of its own.
    harness::ProgramRun run(kPelmint, {"127.10.1.2", "127.0.0.56"}, {"ASAN_OPTIONS=detect_leaks=0"});
    // At this prompt the program has started but not yet made its stream socket, which makes it
    // the moment to change its limit.
    ASSERT_TRUE(run.wait_for(kAuthQuestion));
    // Lowered only now: the program (and its loader) have what they need to start.
    const rlimit none = {3, 3};
    // A limit of 3 allows the numbers 0 to 2, which the standard handles occupy. Open descriptors
    // stay usable, but the next one can't be created, so the socket call fails with "Too many open
    // files".
    ASSERT_EQ(prlimit(run.pid(), RLIMIT_NOFILE, &none, nullptr), 0);
    run.send("n\n");
    auto r = run.finish();
    EXPECT_EQ(r.out, kAuthQuestion);
    EXPECT_EQ(r.err, kPelmint + ": socket: Too many open files\n");
    // A local failure to make the socket has its own status, distinct from the 4 of a failed SOCKS
    // negotiation and the 1 of a run without replies.
    EXPECT_EQ(r.status, 5);
}

}  // namespace
