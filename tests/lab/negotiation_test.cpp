// Method selection and the user name and password sub-negotiation.
#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/lab/lab_client.h"

namespace labtest {
namespace {

// Drives a running labsocks over raw sockets through the steps that precede a relay (greeting,
// user name and password, request) and compares its replies byte for byte. What the replies cannot
// show is looked up in the server's log, where the number in brackets counts connections in the
// order they were made; the order of connects in a test therefore decides which lines it expects.
// The greeting test starts a server for each case, while the others use the one held by their
// fixture.
const std::vector<std::string> kWithPassword = {"--auth", "userpass", "--user", kUser, "--password", kPassword};

TEST(LabGreeting, OffersTheConfiguredMethodOrRefuses) {
    // The second greeting byte counts the methods that follow: {5, 2, 2, 0} offers 2 and 0, {5, 0}
    // offers none. The server picks the method it is configured for wherever that stands in the
    // list, and answers 255 when it is absent.
    struct Case {
        bool user_password;
        std::string greeting;
        std::string reply;
        bool closed;
    } cases[] = {
        {false, bytes({5, 1, 0}), bytes({5, 0}), false},   {false, bytes({5, 2, 2, 0}), bytes({5, 0}), false},
        {false, bytes({5, 1, 2}), bytes({5, 255}), true},  {false, bytes({5, 0}), bytes({5, 255}), true},
        {true, bytes({5, 2, 2, 0}), bytes({5, 2}), false}, {true, bytes({5, 1, 0}), bytes({5, 255}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.greeting) + (c.user_password ? " to a server with user/password" : ""));
        LabServer server;
        ASSERT_TRUE(server.start(c.user_password ? kWithPassword : std::vector<std::string>{}));
        Socket s = connect_tcp(server.address(), LabServer::kPort);
        ASSERT_TRUE(s.valid());
        s.send(c.greeting);
        EXPECT_EQ(hex(s.receive(2)), hex(c.reply));
        if (c.closed) {
            EXPECT_TRUE(s.ends());
        } else {
            // Still waiting for the next message: nothing more, no close.
            EXPECT_EQ(s.receive(1, 300), "");
        }
        // A plain TEST has no LabTest::TearDown behind it, so the exit status is checked here,
        // once per server.
        EXPECT_EQ(server.stop().status, 0);
    }
}

class LabSubNegotiation : public LabTest {
  protected:
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests below can rely
    // on a server that demands method 2.
    void SetUp() override { ASSERT_TRUE(server.start(kWithPassword)); }
};

TEST_F(LabSubNegotiation, AcceptsBothFirstBytesAndRefusesWrongCredentials) {
    // The first reply byte repeats the version byte of the request; the second is 0 for accepted,
    // 1 for refused. Version 2 is refused even with the right credentials. Of the wrong passwords,
    // the first is as long as the right one (10 bytes) and the next is one byte shorter, so a
    // matching length is not enough.
    struct Case {
        std::string request;
        std::string reply;
        bool accepted;
    } cases[] = {
        {sub_negotiation(5, kUser, kPassword), bytes({5, 0}), true},
        {sub_negotiation(1, kUser, kPassword), bytes({1, 0}), true},
        {sub_negotiation(5, kUser, "s3cret-lax"), bytes({5, 1}), false},
        {sub_negotiation(5, kUser, "s3cret-la"), bytes({5, 1}), false},
        {sub_negotiation(5, "kid", kPassword), bytes({5, 1}), false},
        {sub_negotiation(1, kUser, "wrong"), bytes({1, 1}), false},
        {sub_negotiation(5, "", ""), bytes({5, 1}), false},  // the kit when its user declined
        {sub_negotiation(2, kUser, kPassword), bytes({2, 1}), false},
    };
    Listener remote("127.0.0.1");
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.request));
        Socket s = connect_tcp(server.address(), LabServer::kPort);
        ASSERT_TRUE(s.valid());
        s.send(bytes({5, 2, 2, 0}));
        ASSERT_EQ(hex(s.receive(2)), hex(bytes({5, 2})));
        s.send(c.request);
        EXPECT_EQ(hex(s.receive(2)), hex(c.reply));
        if (!c.accepted) {
            EXPECT_TRUE(s.ends());
            continue;
        }
        // An accepting reply is not enough: the connection must also be usable, so a CONNECT has
        // to arrive at the local listener and be answered with REP 0.
        s.send(request_ipv4(1, "127.0.0.1", static_cast<uint16_t>(remote.port())));
        Socket far = remote.accept();
        EXPECT_TRUE(far.valid());
        EXPECT_EQ(hex(s.receive(2)), hex(bytes({5, 0})));
    }
}

TEST_F(LabSubNegotiation, LogsEveryStepButNeverThePassword) {
    Listener remote("127.0.0.1");
    Socket s = server.negotiated();
    ASSERT_TRUE(s.valid());
    s.send(request_ipv4(1, "127.0.0.1", static_cast<uint16_t>(remote.port())));
    Socket far = remote.accept();
    ASSERT_TRUE(far.valid());
    ASSERT_EQ(s.receive(10).size(), 10u);
    s.send("up");
    EXPECT_EQ(far.receive(2), "up");
    far.send("down!");
    EXPECT_EQ(s.receive(5), "down!");
    s.close();
    far.close();
    // The relay's end is logged when both of its sides are done: before the
    // next client, so that the log reads in this order.
    ASSERT_TRUE(server.wait_for_log("[1] connection closed"));
    Socket refused = connect_tcp(server.address(), LabServer::kPort);
    // Credentials go out together with the greeting, before the method reply. The server must keep
    // the bytes behind the greeting for the next step; its two replies are read as one, 5, 2 and
    // 5, 1.
    refused.send(bytes({5, 2, 2, 0}) + sub_negotiation(5, kUser, "guessed-pw"));
    EXPECT_EQ(hex(refused.receive(4)), hex(bytes({5, 2, 5, 1})));
    EXPECT_TRUE(refused.ends());
    refused.close();
    ASSERT_TRUE(server.wait_for_log("[2] connection closed"));

    const std::string log = server.log();
    const std::string port = std::to_string(remote.port());
    // The client's port is not known here, so the greeting line is matched in two parts around it.
    // The byte counts cover relayed data alone: "up" is 2, "down!" is 5.
    const std::string steps[] = {
        "[1] greeting from 127.0.0.1:",
        ": methods 2,0\n",
        "[1] method chosen: 2\n",
        "[1] sub-negotiation (version 5): user \"kit\", password of 10 bytes: accepted\n",
        "[1] request: CONNECT 127.0.0.1:" + port + "\n",
        "[1] reply: REP 0 (connected), " + server.address() + ":",
        "[1] relay end: both sides finished; 2 bytes from the client, 5 bytes to the client\n",
        "[2] sub-negotiation (version 5): user \"kit\", password of 10 bytes: refused\n",
    };
    size_t at = 0;
    for (const std::string& step : steps) {
        size_t found = log.find(step, at);
        EXPECT_NE(found, std::string::npos) << step << "\nin\n" << log;
        // The next search starts at the hit itself, which still enforces the order because the
        // texts differ. After a miss the position stays, so one absent step does not make the
        // later ones fail too.
        at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    EXPECT_EQ(log.find("guessed-pw"), std::string::npos);
}

// Each stalls at another point; each is closed 10 s after it connected, while
// a client that negotiates is served at once.
TEST_F(LabSubNegotiation, ClientsThatDoNotFinishNegotiatingAreClosed) {
    const std::string greeting = bytes({5, 1, 2});
    const std::string login = greeting + sub_negotiation(5, kUser, kPassword);
    // Half a message means that a length promises more than arrives: {5, 2, 2} announces two
    // methods and brings one, {5, 3} with "ki" announces a three-byte name and brings two. The cut
    // request ends after two of its four address bytes.
    struct Case {
        const char* what;
        std::string sent;
        std::string reply;
        const char* step;
    } cases[] = {
        {"nothing sent", "", "", "greeting"},
        {"half a greeting", bytes({5, 2, 2}), "", "greeting"},
        {"no sub-negotiation", greeting, bytes({5, 2}), "sub-negotiation"},
        {"half a sub-negotiation", greeting + bytes({5, 3}) + "ki", bytes({5, 2}), "sub-negotiation"},
        {"no request", login, bytes({5, 2, 5, 0}), "request"},
        {"half a request", login + request_ipv4(1, "127.0.0.1", 21).substr(0, 6), bytes({5, 2, 5, 0}), "request"},
    };
    // Keeps the sockets open, since a destroyed Socket would end the connection from the client's
    // side. The order fixes the log numbers: case i is connection i + 1, the trickling client is 7
    // and the one served at once is 8.
    std::vector<Socket> stalled;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stalled.push_back(connect_tcp(server.address(), LabServer::kPort));
        ASSERT_TRUE(stalled.back().valid());
        stalled.back().send(c.sent);
        EXPECT_EQ(hex(stalled.back().receive(c.reply.size())), hex(c.reply));
    }

    // Each step in time, the whole too slow: the 10 s count from the connection.
    const auto start = std::chrono::steady_clock::now();
    Socket trickle = connect_tcp(server.address(), LabServer::kPort);
    ASSERT_TRUE(trickle.valid());
    trickle.send(greeting);
    EXPECT_EQ(hex(trickle.receive(2)), hex(bytes({5, 2})));

    Listener remote("127.0.0.1");
    Socket s = server.negotiated();
    ASSERT_TRUE(s.valid());
    s.send(request_ipv4(1, "127.0.0.1", static_cast<uint16_t>(remote.port())) + "ping");
    Socket far = remote.accept();
    ASSERT_TRUE(far.valid());
    EXPECT_EQ(hex(s.receive(10).substr(0, 2)), hex(bytes({5, 0})));
    EXPECT_EQ(far.receive(4), "ping");

    for (size_t i = 0; i < stalled.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_FALSE(stalled[i].ends(0));
    }
    // The sub-negotiation is sent at 6 s, and the wait for the close then reaches to about 12 s. A
    // limit that started again with this message would end at 16 s and fail the test.
    std::this_thread::sleep_until(start + std::chrono::seconds(6));
    trickle.send(sub_negotiation(5, kUser, kPassword));
    EXPECT_EQ(hex(trickle.receive(2)), hex(bytes({5, 0})));
    // Closed at 10 s, not 10 s after the sub-negotiation.
    EXPECT_TRUE(trickle.ends(6000));
    EXPECT_TRUE(server.wait_for_log("[7] request: negotiation not finished within 10 s: closed\n"));

    for (size_t i = 0; i < stalled.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_TRUE(stalled[i].ends(15000));
        std::string line = "[";
        line += std::to_string(i + 1);
        line += "] ";
        line += cases[i].step;
        EXPECT_TRUE(server.wait_for_log(line + ": negotiation not finished within 10 s: closed\n"));
    }
    // Connection 8 has finished negotiating, so the limit no longer applies: it must still be open
    // when the other seven are gone.
    EXPECT_EQ(server.log().find("[8] connection closed"), std::string::npos);
}

// Credentials from a file; SIGHUP re-reads it and reopens the log.
TEST_F(LabTest, CredentialsFileIsReadAgainOnSighup) {
    harness::write_file(server.file("credentials"), "lab:first-pw\n", 0600);
    ASSERT_TRUE(server.start({"--auth", "userpass", "--credentials", server.file("credentials")}));
    auto try_password = [&](const std::string& password) {
        Socket s = connect_tcp(server.address(), LabServer::kPort);
        s.send(bytes({5, 1, 2}) + sub_negotiation(5, "lab", password));
        return hex(s.receive(4));
    };
    EXPECT_EQ(try_password("first-pw"), hex(bytes({5, 2, 5, 0})));

    // The line now ends in CR LF. "second-pw" is accepted below only if the CR is not taken as
    // part of the password.
    harness::write_file(server.file("credentials"), "lab:second-pw\r\n", 0600);
    // Renamed before the signal, as in a log rotation. The server's open descriptor follows the
    // file to its new name, so the reload line turns up under the usual path only once the log has
    // been reopened.
    std::rename(server.log_path().c_str(), server.file("lab.log.old").c_str());
    server.signal(SIGHUP);
    // The signal is handled asynchronously; without this wait the next login could still meet the
    // old credentials.
    ASSERT_TRUE(server.wait_for_log("reload: configuration re-read, log reopened\n"));
    EXPECT_EQ(try_password("first-pw"), hex(bytes({5, 2, 5, 1})));
    EXPECT_EQ(try_password("second-pw"), hex(bytes({5, 2, 5, 0})));

    // A file that went bad keeps the credentials in force.
    harness::write_file(server.file("credentials"), "nonsense\n", 0600);
    server.signal(SIGHUP);
    ASSERT_TRUE(server.wait_for_log("reload: credentials file " + server.file("credentials") +
                                    " does not hold NAME:PASSWORD\n"));
    EXPECT_EQ(try_password("second-pw"), hex(bytes({5, 2, 5, 0})));
    // Both reload lines belong in the new log; one found here would mean that the server went on
    // writing to the renamed file.
    EXPECT_EQ(harness::read_file(server.file("lab.log.old")).find("reload:"), std::string::npos);
}

}  // namespace
}  // namespace labtest
