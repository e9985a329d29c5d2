// The command line: usage errors, start-up failures, and stopping by signal.
#include <signal.h>

#include <gtest/gtest.h>

#include "tests/lab/lab_client.h"

namespace labtest {
namespace {

std::string usage_text() { return harness::run_program(LABSOCKS_PATH, {"--help"}).out; }

TEST(LabCommandLine, HelpSaysWhatTheServerIs) {
    harness::RunResult help = harness::run_program(LABSOCKS_PATH, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("usage: labsocks --listen ADDRESS [--port PORT] [--auth none|userpass]\n", 0), 0u);
    EXPECT_NE(help.out.find("labsocks is a lab SOCKS v5 server for the kit's tests and lab; "
                            "it is not part of the kit.\n"),
              std::string::npos);
}

TEST(LabCommandLine, UsageErrorsNameTheFaultAndShowTheUsage) {
    const std::string a = harness::next_loopback_address();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "--listen is required"},
        {{"--listen"}, "--listen needs a value"},
        {{"--listen", "localhost"}, "--listen needs an IPv4 address, not localhost"},
        {{"--listen", a, "--port", "0"}, "--port needs a number from 1 to 65535, not 0"},
        {{"--listen", a, "--port", "65536"}, "--port needs a number from 1 to 65535, not 65536"},
        {{"--listen", a, "--port", "10x"}, "--port needs a number from 1 to 65535, not 10x"},
        {{"--listen", a, "--auth", "basic"}, "--auth is none or userpass, not basic"},
        {{"--listen", a, "--auth", "userpass"}, "--auth userpass needs either --credentials or --user and --password"},
        {{"--listen", a, "--auth", "userpass", "--user", "u"}, "--user and --password go together"},
        {{"--listen", a, "--auth", "userpass", "--user", "u", "--password", "p", "--credentials", "/x"},
         "--auth userpass needs either --credentials or --user and --password"},
        {{"--listen", a, "--user", "u", "--password", "p"}, "credentials need --auth userpass"},
        {{"--listen", a, "--auth", "userpass", "--user", std::string(256, 'u'), "--password", "p"},
         "user name and password must be 1 to 255 bytes long"},
        {{"--listen", a, "--udp-idle", "0"}, "--udp-idle needs a number of seconds from 1 to 86400, not 0"},
        {{"--listen", a, "--verbose"}, "unknown option --verbose"},
        {{"--listen", a, "--allow", "10.0.0.0"},
         "--allow needs NET/LEN, an IPv4 network and a length from 0 to 32, not 10.0.0.0"},
        {{"--listen", a, "--allow", "10.0.0.0/33"},
         "--allow needs NET/LEN, an IPv4 network and a length from 0 to 32, not 10.0.0.0/33"},
        {{"--listen", a, "--allow", "ten/8"},
         "--allow needs NET/LEN, an IPv4 network and a length from 0 to 32, not ten/8"},
        {{"--listen", a, "--allow", "10.0.0.0/"},
         "--allow needs NET/LEN, an IPv4 network and a length from 0 to 32, not 10.0.0.0/"},
    };
    const std::string usage = usage_text();
    ASSERT_FALSE(usage.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        harness::RunResult run = harness::run_program(LABSOCKS_PATH, c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "labsocks: " + c.message + "\n" + usage);
    }
}

TEST(LabCommandLine, StartUpFailuresEndWithStatusOne) {
    harness::TempDir dir;
    harness::write_file(dir.file("no-colon"), "kit-and-password\n");
    harness::write_file(dir.file("empty-password"), "kit:\n");
    const std::string a = harness::next_loopback_address();
    struct Case {
        std::string file;
        std::string message;
    } cases[] = {
        {dir.file("missing"), "cannot read credentials file " + dir.file("missing") + ": No such file or directory"},
        {dir.file("no-colon"), "credentials file " + dir.file("no-colon") + " does not hold NAME:PASSWORD"},
        {dir.file("empty-password"),
         "credentials file " + dir.file("empty-password") + ": user name and password must be 1 to 255 bytes long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        harness::RunResult run =
            harness::run_program(LABSOCKS_PATH, {"--listen", a, "--auth", "userpass", "--credentials", c.file});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "labsocks: " + c.message + "\n");
    }
}

TEST(LabCommandLine, AnAddressInUseIsReported) {
    LabServer first;
    ASSERT_TRUE(first.start());
    harness::RunResult second = harness::run_program(LABSOCKS_PATH, {"--listen", first.address()});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "labsocks: cannot listen on " + first.address() + ":1080: Address already in use\n");
    EXPECT_EQ(first.stop().status, 0);
}

TEST(LabCommandLine, PortOptionMovesTheListener) {
    harness::TempDir dir;
    const std::string a = harness::next_loopback_address();
    harness::ProgramRun run(LABSOCKS_PATH, {"--listen", a, "--port", "1081", "--log", dir.file("log")});
    ASSERT_TRUE(run.wait_for("labsocks: listening on " + a + ":1081, authentication none\n"));
    Socket s = connect_tcp(a, 1081);
    ASSERT_TRUE(s.valid());
    s.send(bytes({5, 1, 0}));
    EXPECT_EQ(hex(s.receive(2)), hex(bytes({5, 0})));
    run.signal(SIGTERM);
    EXPECT_EQ(run.finish().status, 0);
}

// Stopping must end open relays too, so that nobody waits on a dead server.
TEST(LabCommandLine, SigtermAndSigintStopCleanlyWithARelayOpen) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        LabServer server;
        ASSERT_TRUE(server.start());
        Listener remote("127.0.0.1");
        Socket client = server.negotiated();
        ASSERT_TRUE(client.valid());
        client.send(request_ipv4(1, "127.0.0.1", static_cast<uint16_t>(remote.port())));
        Socket far = remote.accept();
        ASSERT_TRUE(far.valid());
        ASSERT_EQ(client.receive(10).size(), 10u);

        harness::RunResult end = server.stop(sig);
        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(end.err, "");
        EXPECT_TRUE(client.ends());
        EXPECT_TRUE(far.ends());
        EXPECT_NE(server.log().find("relay end: server stopping"), std::string::npos);
    }
}

}  // namespace
}  // namespace labtest
