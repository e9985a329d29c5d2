// What socksload says to a wrong command line, and to a SERVER that is no
// SOCKS v5 server: the text and the status.
#include <gtest/gtest.h>

#include "tests/load/fake_socks.h"
#include "tests/load/support.h"

namespace {

using loadtest::run;

// Runs socksload as a separate program and checks what a caller sees of it: exit status, standard
// output and standard error. Status 2 goes with an unusable command line, 3 with a SERVER that
// does not resolve, cannot be reached or does not speak SOCKS v5, and 1 with one that speaks it
// but accepts no offered method. Servers that misbehave are FakeSocks objects, each given a
// function that handles a connection.
TEST(CommandLine, HelpAndVersion) {
    harness::RunResult r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "socksload (sockskit) 1.0.0\n");
    r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match at the very start alone, which makes this a prefix test; the
    // error texts below are compared in the same way.
    EXPECT_EQ(r.out.rfind("usage: socksload [--mode connect|hold|stream|udp|bind]", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Exit status: 0 thresholds met"), std::string::npos);
}

TEST(CommandLine, UsageErrorsEndWithStatus2AndTheUsage) {
    // Where a list mixes good and bad items, as in p99<5ms,latency>3, the message must name the
    // bad one alone. The ramp 1:1000:1 has valid limits but asks for 1000 steps. The -u case holds
    // only while the program finds neither SOCKSLOAD_PASSWORD nor a terminal.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "no SERVER given (or --direct)"},
        {{"127.0.0.1", "127.0.0.2"}, "more than one SERVER given"},
        {{"--bogus", "127.0.0.1"}, "unknown option --bogus"},
        {{"127.0.0.1", "-c"}, "-c needs a value"},
        {{"-c", "0", "127.0.0.1"}, "-c takes a number from 1 to 1000000, not \"0\""},
        {{"-c", "8", "-r", "100", "127.0.0.1"}, "-c, -r and --ramp exclude each other"},
        {{"--mode", "socks4", "127.0.0.1"}, "--mode is connect, hold, stream, udp or bind, not \"socks4\""},
        {{"--mode", "hold", "-c", "5", "127.0.0.1"}, "-c has no place in hold mode"},
        {{"--mode", "stream", "--ramp", "1:2:1", "127.0.0.1"}, "--ramp has no place in stream mode"},
        {{"--mode", "udp", "--bytes", "8", "127.0.0.1"},
         "udp mode needs --bytes from 16 to 65000 (a sequence and a time stamp ride in each)"},
        {{"--mode", "bind", "--direct"}, "bind mode needs a SOCKS server; --direct has none"},
        {{"--ramp", "500:100:10", "127.0.0.1"},
         "--ramp takes FROM:TO:STEP[:SECONDS] with 0 < FROM <= TO and STEP > 0, not \"500:100:10\""},
        {{"--ramp", "1:1000:1", "127.0.0.1"}, "--ramp 1:1000:1 makes more than 64 steps"},
        {{"--duration", "0", "127.0.0.1"}, "--duration takes seconds from 0.1 to 86400, not \"0\""},
        {{"--fail-if", "p99<5ms,latency>3", "127.0.0.1"},
         "--fail-if: \"latency>3\" is no threshold (such as p99<5ms, errors<0.1%, rate>=9000)"},
        {{"--source", "127.0.0.1,host", "127.0.0.1"}, "--source takes a numeric IPv4 or IPv6 address, not \"host\""},
        {{"--listen", "192.0.2.1", "127.0.0.1"}, "--listen 192.0.2.1 is no address of this machine"},
        {{"127.0.0.1:70000"}, "\"127.0.0.1:70000\" is no SERVER[:PORT]"},
        {{"-u", "alice", "127.0.0.1"}, "-u needs the password in SOCKSLOAD_PASSWORD, or a terminal to ask it on"},
    };
    for (const Case& c : cases) {
        harness::RunResult r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err.rfind("socksload: " + c.message + "\nusage: socksload ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "") << c.message;
    }
}

TEST(CommandLine, NoSocks5ServerAtServerEndsWithStatus3) {
    std::string nobody = harness::next_loopback_address();  // nothing listens there
    harness::RunResult r = run({nobody});
    EXPECT_EQ(r.status, 3) << r.err;
    // SERVER was given without a port, so the message also shows the default, 1080.
    EXPECT_EQ(r.err, "socksload: cannot reach " + nobody + ":1080: Connection refused\n");
    // With --json, the document still comes, with the error.
    r = run({"--json", nobody});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(loadtest::well_formed_json(r.out)) << r.out;
    // The error member carries the same text as standard error did, without the program's name in
    // front.
    EXPECT_NE(r.out.find(",\"error\":\"cannot reach " + nobody + ":1080: Connection refused\","), std::string::npos)
        << r.out;

    std::string web = harness::next_loopback_address();
    // Answers in HTTP whatever the client sent, then holds the connection open, so the verdict
    // must come from the bytes and not from a close. The reply is 28 bytes long; the message
    // quotes the first eight, which spell HTTP/1.0.
    loadtest::FakeSocks http(web, [](loadtest::Connection& c) {
        c.send("HTTP/1.0 400 Bad Request\r\n\r\n");
        c.until_closed();
    });
    ASSERT_TRUE(http.start());
    r = run({web});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "socksload: " + web +
                         ":1080 does not answer as a SOCKS v5 server: 48 54 54 50 2f 31 2e 30 ... (28 bytes)\n");
    std::string silent = harness::next_loopback_address();
    loadtest::FakeSocks quiet(silent, [](loadtest::Connection& c) { c.until_closed(); });
    ASSERT_TRUE(quiet.start());
    // The fake server stays silent, so the run has to wait for its time-out; 0.2 s keeps that
    // short.
    r = run({"--timeout", "0.2", silent});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "socksload: " + silent + ":1080 does not answer as a SOCKS v5 server: no answer to the greeting\n");
}

TEST(CommandLine, AServerThatWantsAuthenticationIsToldToGiveUser) {
    std::string address = harness::next_loopback_address();
    loadtest::FakeSocks server(address, [](loadtest::Connection& c) { c.send(std::string("\x05\xff", 2)); });
    ASSERT_TRUE(server.start());
    harness::RunResult r = run({address});
    // 05 ff is a proper SOCKS v5 answer meaning that no method is acceptable, hence 1 and not the
    // 3 for a server that speaks something else.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "socksload: " + address + ":1080 accepts none of the methods offered (05 ff); give -u\n");
}

// The program started is unshare, with socksload as its argument, so loadtest::run does not fit
// here. Names under .invalid are reserved and do not resolve.
TEST(CommandLine, ANameThatDoesNotResolveIsNoServer) {
    // Inside a network namespace of its own, so that no look-up leaves the machine.
    harness::RunResult r =
        harness::run_program("/usr/bin/unshare", {"-n", loadtest::kSocksload, "no-such-host.invalid"}, "", 30000);
    EXPECT_EQ(r.status, 3) << r.err;
    // What follows the colon is the reason for the failed look-up; its wording is left open.
    EXPECT_EQ(r.err.rfind("socksload: SERVER no-such-host.invalid does not resolve: ", 0), 0u) << r.err;
}

}  // namespace
