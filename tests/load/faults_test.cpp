// Servers that fail each in their own way: every failure is counted under
// its own cause and phase, on the console and in JSON, and the run's status
// tells that nothing completed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "tests/load/fake_socks.h"
#include "tests/load/support.h"

namespace {

using loadtest::Connection;
using loadtest::FakeSocks;
using loadtest::json_number;
using loadtest::run;

// One misbehaving server and where its failures must appear: `json_cause` and `phase` are the path
// under "failed" in the JSON, and `console` is the same cause as the summary words it.
struct Fault {
    const char* name;
    FakeSocks::Script script;
    const char* json_cause;  // under "failed"
    const char* phase;
    const char* console;  // the summary's item
};

// GoogleTest finds this by the argument's namespace and uses it to print the parameter by name;
// otherwise it would fall back to dumping the object's bytes.
void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class Faults : public ::testing::TestWithParam<Fault> {};

// Six sessions fail in each run. Comparing both the total and the one cause and phase with 6 shows
// that no session was counted under another cause or counted twice.
TEST_P(Faults, EachIsCountedUnderItsCauseAndPhase) {
    const Fault& f = GetParam();
    for (bool json : {true, false}) {
        // A fresh server each run: its first connection is the probe.
        std::string address = harness::next_loopback_address();
        // The server lives for one pass of the loop: its destructor joins the threads before the
        // next pass takes a new address.
        FakeSocks server(address, f.script);
        ASSERT_TRUE(server.start());
        // The 0.3 s time-out is far shorter than the fake's own waits of 10 s and more, so with a
        // silent server it is the client that gives up, and the test stays short.
        std::vector<std::string> args = {"-c", "2", "--threads", "1", "--sessions", "6", "--timeout", "0.3", address};
        // The option goes to the front because the server's address has to stay last.
        if (json) args.insert(args.begin(), "--json");
        harness::RunResult r = run(args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;  // not one session completed
        if (json) {
            EXPECT_TRUE(loadtest::well_formed_json(r.out)) << r.out;
            EXPECT_EQ(json_number(r.out, {"completed"}), 0) << r.out;
            EXPECT_EQ(json_number(r.out, {"failed", "total"}), 6) << r.out;
            EXPECT_EQ(json_number(r.out, {"failed", f.json_cause, f.phase}), 6) << r.out;
        } else {
            EXPECT_NE(r.out.find("sessions:  6 started, 0 completed, 6 failed\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(std::string("failed:    6 ") + f.console + "\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("not one session completed\n"), std::string::npos) << r.out;
        }
    }
}

// The first connection is socksload's probe of the server: it only greets.
void answer_probe(Connection& c) {
    // For later connections this does nothing and reports nothing, so a script that treats the
    // probe apart has to test the index itself and return.
    if (c.index() == 0) {
        c.greet();
        c.until_closed();
    }
}

// The last argument turns each Fault's name into the test's name, so names must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Scripts, Faults,
                         ::testing::Values(Fault{"Rep5",
                                                 [](Connection& c) {
                                                     // No test of the index is needed here: the probe
                                                     // greets and closes, read_request() then returns
                                                     // false, and the reply is skipped.
                                                     if (c.greet() && c.read_request()) c.reply(5);
                                                 },
                                                 "rep_5", "reply", "REP 5 (reply)"},
                                           Fault{"ResetAfterGreeting",
                                                 [](Connection& c) {
                                                     // The script ends right after setting the option,
                                                     // and the close that follows it is what sends the
                                                     // reset, while the client waits for its reply.
                                                     if (c.greet() && c.read_request()) c.reset();
                                                 },
                                                 "reset", "reply", "reset (reply)"},
                                           Fault{"CloseAfterRequest",
                                                 [](Connection& c) {
                                                     // The request is read although nothing is done with
                                                     // it: on Linux, closing a socket with unread bytes
                                                     // sends a reset, and the session would be counted as
                                                     // "reset" instead of "closed".
                                                     if (c.greet()) c.read_request();
                                                 },
                                                 "closed", "reply", "closed (reply)"},
                                           Fault{"SilentAfterTheProbe",
                                                 [](Connection& c) {
                                                     if (c.index() == 0) return answer_probe(c);
                                                     // Holds the connection open without a byte, so the
                                                     // client's time-out is what ends the method phase.
                                                     c.until_closed();
                                                 },
                                                 "timeout", "method", "time-out (method)"},
                                           Fault{"GarbageMethodReply",
                                                 [](Connection& c) {
                                                     if (c.index() == 0) return answer_probe(c);
                                                     // The first byte is 'H' (0x48) where a method
                                                     // selection starts with 05. Staying open afterwards
                                                     // keeps the cause from being a close or a reset.
                                                     c.send("HTTP/1.0 400 Bad Request\r\n\r\n");
                                                     c.until_closed();
                                                 },
                                                 "bad_reply", "method", "bad reply (method)"},
                                           Fault{"EchoThatComesBackChanged",
                                                 [](Connection& c) {
                                                     if (!c.greet() || !c.read_request() || !c.reply(0)) return;
                                                     // As many bytes as the default payload of 64, so the
                                                     // length is right and just the content differs. The
                                                     // wait that follows also drains what the client
                                                     // sent, which avoids a reset in place of the
                                                     // corrupted echo.
                                                     c.send(std::string(64, 'x'));
                                                     c.until_closed();
                                                 },
                                                 "corrupted", "first_byte", "corrupted echo (first_byte)"}),
                         [](const ::testing::TestParamInfo<Fault>& param) { return std::string(param.param.name); });

TEST(HoldFaults, ARefusalAfterNSessionsIsToldAndTheHeldAreCounted) {
    std::string address = harness::next_loopback_address();
    // Atomic because each connection's script runs on its own thread, and declared before the
    // server so that it outlives the threads joined by the server's destructor.
    std::atomic<int> granted{0};
    FakeSocks server(address, [&granted](Connection& c) {
        if (!c.greet() || !c.read_request()) return;
        // fetch_add gives the value before the increment: 0 to 7 are granted, which makes eight,
        // and the other four of the twelve are refused. The probe never gets this far, as it sends
        // no request.
        if (granted.fetch_add(1) < 8) {
            c.reply(0);
            // Returning here would close the connection and turn a held session into a dropped
            // one, which is what the second server below does on purpose.
            c.until_closed();
        } else {
            c.reply(2);  // connection not allowed by ruleset
        }
    });
    ASSERT_TRUE(server.start());
    harness::RunResult r = run(
        {"--json", "--mode", "hold", "-r", "200", "--sessions", "12", "--duration", "0.5", "--threads", "2", address});
    // Four refusals don't fail the run: some sessions completed and no --fail-if was given.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(loadtest::well_formed_json(r.out)) << r.out;
    EXPECT_EQ(json_number(r.out, {"held"}), 8) << r.out;
    EXPECT_EQ(json_number(r.out, {"completed"}), 8) << r.out;
    EXPECT_EQ(json_number(r.out, {"failed", "rep_2", "reply"}), 4) << r.out;
    // A server that drops held sessions: each counted as closed while held.
    std::string address2 = harness::next_loopback_address();
    FakeSocks dropping(address2, [](Connection& c) {
        if (c.greet() && c.read_request()) c.reply(0);
    });
    ASSERT_TRUE(dropping.start());
    r = run({"--mode", "hold", "-r", "100", "--sessions", "3", "--duration", "0.5", "--threads", "1", address2});
    // Here each of the three sessions is granted and then closed by the server, so none completes
    // and the status is 1.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("failed:    3 closed (held)\n"), std::string::npos) << r.out;
}

// The ramp goes from 20 to 80 sessions a second in steps of 20, one second each. The first step
// uses 20 of the 25 echoes, which leaves five for the 40 sessions of the second, so the refusals
// fall in that step and can't touch the first.
TEST(Ramp, StopsAtTheFirstStepThatDoesNotHoldAndNamesTheLastThatDid) {
    std::string address = harness::next_loopback_address();
    std::atomic<int> requests{0};
    // Echoes for the first 25 sessions, then refuses every CONNECT.
    FakeSocks server(address, [&requests](Connection& c) {
        // The probe leaves here, before the counter, so the 25 are sessions of the load alone.
        if (!c.greet() || !c.read_request()) return;
        if (requests.fetch_add(1) < 25) {
            c.reply(0);
            c.echo();
        } else {
            c.reply(5);
        }
    });
    ASSERT_TRUE(server.start());
    harness::TempDir dir;
    harness::RunResult r = run({"--json", "--ramp", "20:80:20:1", "--threads", "1", "--max-p99", "1000", "--plot",
                                dir.file("knee.svg"), address});
    // Finding the limit is the purpose of a ramp, so a step that doesn't hold still ends with
    // status 0.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(loadtest::well_formed_json(r.out)) << r.out;
    EXPECT_EQ(json_number(r.out, {"capacity"}), 20) << r.out;
    // Two steps: 20/s held, 40/s did not; 60/s and 80/s never ran.
    EXPECT_NE(r.out.find("\"steps\":[{\"asked_rate\":20.000,"), std::string::npos) << r.out;
    // Matching across the end of one step and the start of the next pins their order as well as
    // the result of the first.
    EXPECT_NE(r.out.find("\"held\":true},{\"asked_rate\":40.000,"), std::string::npos) << r.out;
    // The closing bracket right after the false shows that the failed step is the last one in the
    // list.
    EXPECT_NE(r.out.find("\"held\":false}]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"asked_rate\":60.000"), std::string::npos) << r.out;
    // The plot of the knee: latency against the offered rate, a line a step.
    std::string data = harness::read_file(dir.file("knee.dat"));
    EXPECT_EQ(data.rfind("# asked_rate achieved_rate p50_ms p99_ms\n20.0 20.0 ", 0), 0u) << data;
    EXPECT_NE(data.find("\n40.0 "), std::string::npos) << data;
    // Three newlines: the header and one row for each of the two steps that ran.
    EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 3) << data;
    // The data is checked on each machine, the picture just where gnuplot is installed.
    if (harness::program_exists("/usr/bin/gnuplot")) {
        EXPECT_NE(harness::read_file(dir.file("knee.svg")).find("offered rate (sessions/s)"), std::string::npos);
    }
}

}  // namespace

namespace {

TEST(SplitReplies, RepliesCutIntoSegmentsStillMakeSessions) {
    std::string address = harness::next_loopback_address();
    FakeSocks server(address, [](Connection& c) {
        if (c.index() == 0) return answer_probe(c);
        // The method selection and the reply (with an IPv6 address) a byte at a time.
        if (!c.read_request_after_bytewise_greeting()) return;
        // The reply is 4 + 16 + 2 = 22 bytes: the head, the address ::1 and port 0x0438, which is
        // 1080. A client that assumed the 10 bytes of an IPv4 reply would take the other 12 for
        // the start of the echo.
        c.send_bytewise(std::string("\x05\x00\x00\x04", 4) + std::string(15, '\0') + "\x01" +
                        std::string("\x04\x38", 2));
        c.echo();
    });
    ASSERT_TRUE(server.start());
    harness::RunResult r = run({"--json", "-c", "2", "--sessions", "4", "--threads", "1", address});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(json_number(r.out, {"completed"}), 4) << r.out;
    EXPECT_EQ(json_number(r.out, {"failed", "total"}), 0) << r.out;
}

TEST(Sources, ConnectionsAreSpreadOverTheSourceAddresses) {
    std::string address = harness::next_loopback_address();
    std::string first = harness::next_loopback_address(), second = harness::next_loopback_address();
    std::mutex mutex;
    std::map<std::string, int> seen;
    FakeSocks server(address, [&](Connection& c) {
        // The probe is left out of the tally, so the counts below add up to the ten sessions
        // exactly.
        if (c.index() == 0) return answer_probe(c);
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++seen[c.peer_address()];
        }
        // A refusal ends each session after its single connection, so connections and sessions
        // match one to one. It is also why the run is expected to return 1.
        if (c.greet() && c.read_request()) c.reply(5);
    });
    ASSERT_TRUE(server.start());
    harness::RunResult r =
        run({"-c", "2", "--sessions", "10", "--threads", "1", "--source", first + "," + second, address});
    EXPECT_EQ(r.status, 1) << r.out;
    // The server is still alive here and its script threads may still be running, so the map is
    // read under the same lock.
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(seen[first], 5) << r.out;
    EXPECT_EQ(seen[second], 5) << r.out;
    // Indexing a map adds a missing key, so the two lines above can add these two addresses at
    // most. A size of 2 then proves that no connection came from a third.
    EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
