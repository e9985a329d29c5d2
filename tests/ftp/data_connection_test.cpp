// Data connection set-up: SOCKS BIND against a scripted SOCKS server, the
// replies to PORT, and the waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <unistd.h>

#include "tests/ftp/data_session.h"

using namespace ftptest;

namespace {

// The content served in most of the gets here. Its length has to agree with the 750 that the tests
// pass to opening() and report(), so a change of size must be made in all of them together.
const std::string k750 = harness::pattern_bytes(750, 4);

// A session through a scripted SOCKS server: its first connection carries
// the control connection, its second the BIND.
struct SocksRun {
    std::string socks = harness::next_loopback_address();
    harness::TempDir dir;
    Stage stage;
    // Members are initialised in the order written: the address and the stage must stand before
    // the two references, which are bound to parties of this stage. Both parties share one address
    // and port, so control must also stay ahead of bind.
    Stage::Party& control = stage.accepted_on(socks, 1080);
    Stage::Party& bind = stage.accepted_on(socks, 1080);

    // The whole script must be laid down before this call, because it starts the stage. The typed
    // "n" answers the question about authentication, and "bye" is added here, so `typed` holds
    // just the commands between. The default destination is the one spelled out in
    // kSocksControlSent and kBindRequest; a test that passes another must script its own request
    // lengths.
    harness::RunResult run(const std::string& typed, const std::string& destination = "127.1.2.3") {
        EXPECT_TRUE(stage.start());
        auto r =
            harness::run_program(kTovarek, {destination, socks}, "n\nanonymous\n" + typed + "bye\n", 10000, dir.path());
        // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT. A
        // departure from the script therefore fails the test here, but the caller's own checks
        // still run and show the output.
        EXPECT_TRUE(stage.join(10000));
        EXPECT_EQ(stage.failures(), "");
        return r;
    }
    // `between` has to end with the prompt at which "bye" is read, as nothing here adds it.
    std::string shown(const std::string& between) {
        return socks_banner(socks) + kAuthQuestion + login_output() + between + kGoodbye;
    }
};

// The FTP server behind the SOCKS server: PORT accepted, RETR answered with
// 150 and, once the client has closed the data connection, 226.
void play_ftp_retrieval(SocksRun& t, const std::string& name, size_t size) {
    play_socks_control(t.control);
    // The first line received is PORT and the second RETR. The 226 is held back until the client
    // closes the BIND connection, so its place after the report in the console text is fixed and
    // does not depend on timing.
    t.control.receive_line()
        .send(kPortOk)
        .receive_line()
        .send(opening(name, size))
        .after_closed(t.bind)
        .send(kTransferComplete);
    play_bye(t.control);
}

// The ten bytes of the second reply and the 750 of the file go out in a single send. A client that
// threw away whatever came along with the reply would store fewer than 750 bytes.
TEST(SocksGet, SecondReplyAndDataInOneSegment) {
    SocksRun t;
    play_ftp_retrieval(t, "a.txt", 750);
    // The three bytes are the method offer and the ten the BIND request. Waiting for RETR on the
    // other connection keeps the second reply from being sent before the client has asked for the
    // file.
    t.bind.receive(3)
        .send(bytes({5, 0}))
        .receive(10)
        .send(kFirstBindReply)
        .after(t.control, "RETR a.txt\r\n")
        .send(kSecondBindReply + k750)
        .end_sending()
        .until_closed();
    auto r = t.run("get a.txt\n");
    // The PORT arguments come from the first BIND reply: C0 A8 01 02 gives 192,168,1,2, and the
    // port bytes 13 88 give 19,136, which is 19 * 256 + 136 = 5000.
    EXPECT_EQ(t.control.received(),
              kSocksControlSent + kLoginSent + "PORT 192,168,1,2,19,136\r\nRETR a.txt\r\nquit\r\n");
    EXPECT_EQ(t.bind.received(), bytes({5, 1, 0}) + kBindRequest);
    // Time and rate differ from run to run, so the report line is masked before the comparison;
    // mask_reports still checks that its figures agree.
    EXPECT_EQ(mask_reports(r.out),
              t.shown(kPortOk + opening("a.txt", 750) + report("a.txt", 750) + kTransferComplete + "ftp> "));
    EXPECT_EQ(harness::read_file(t.dir.file("a.txt")), k750);
    EXPECT_EQ(r.status, 0);
}

// The second BIND reply has the form of the first: exactly its own length is
// taken, across receives, and the file's data follows.
struct SecondReply {
    const char* name;
    std::string reply;
    // Whether the client should go on to the data after this reply.
    bool valid;
};

// Without this, googletest would print the parameter as raw bytes. It is found through the type's
// namespace, so it has to stay in the same one as the struct.
void PrintTo(const SecondReply& c, std::ostream* os) { *os << c.name; }

class SecondBindReplyForm : public testing::TestWithParam<SecondReply> {};

TEST_P(SecondBindReplyForm, IsTakenByItsOwnLength) {
    const SecondReply& c = GetParam();
    SocksRun t;
    // Content from before, so that a rejected reply can be seen to leave the local file as it was.
    harness::write_file(t.dir.file("a.txt"), "old");
    play_socks_control(t.control);
    t.control.receive_line().send(kPortOk).receive_line().send(opening("a.txt", 750));
    // A valid reply leads to a transfer, whose 226 waits for the client's close. After an invalid
    // one there is no transfer to wait for, and 226 follows the 150 at once.
    if (c.valid) t.control.after_closed(t.bind);
    t.control.send(kTransferComplete);
    play_bye(t.control);
    // Cut after its third byte: the reply is joined before it is judged.
    t.bind.receive(3)
        .send(bytes({5, 0}))
        .receive(10)
        .send(kFirstBindReply)
        .after(t.control, "RETR a.txt\r\n")
        .send(c.reply.substr(0, 3))
        .until_read()
        .send(c.reply.substr(3) + k750)
        .end_sending()
        .until_closed();
    auto r = t.run("get a.txt\n");
    std::string between = c.valid ? report("a.txt", 750) : "Socks V5 invalid answer on bind \n";
    EXPECT_EQ(mask_reports(r.out), t.shown(kPortOk + opening("a.txt", 750) + between + kTransferComplete + "ftp> "));
    EXPECT_EQ(harness::read_file(t.dir.file("a.txt")), c.valid ? k750 : "old");
}

// The length depends on the fourth byte: type 1 gives 4 + 4 + 2 = 10 bytes, type 3 gives 4 + 1 + 9
// + 2 = 16 for "peer.test", type 4 gives 4 + 16 + 2 = 22. Type 9 has no known length, so the start
// of the data cannot be found and the reply is rejected. The names become parts of test names and
// must be unique, of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Forms, SecondBindReplyForm,
    testing::Values(SecondReply{"Ipv4", kSecondBindReply, true},
                    SecondReply{"Name", bytes({5, 0, 0, 3, 9}) + "peer.test" + bytes({0x9c, 0x41}), true},
                    SecondReply{"Ipv6", bytes({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x9c, 0x41}),
                                true},
                    SecondReply{"UnknownAddressType", bytes({5, 0, 0, 9, 127, 1, 2, 3, 0x9c, 0x41}), false}),
    [](const testing::TestParamInfo<SecondReply>& p) { return std::string(p.param.name); });

// Once the second reply has been taken, nothing more may be read as one. The data here starts with
// 5, 1, which in a reply would be a refusal; until_read keeps it apart from the real reply, so it
// comes at the start of a later receive.
TEST(SocksGet, DataThatBeginsLikeASecondReplyIsKept) {
    SocksRun t;
    // Four bytes replaced and 746 kept, so the size is still the 750 announced.
    const std::string data = bytes({5, 1, 0, 1}) + k750.substr(4);
    play_ftp_retrieval(t, "a.txt", 750);
    t.bind.receive(3)
        .send(bytes({5, 0}))
        .receive(10)
        .send(kFirstBindReply)
        .after(t.control, "RETR a.txt\r\n")
        .send(kSecondBindReply)
        .until_read()
        .send(data)
        .end_sending()
        .until_closed();
    auto r = t.run("get a.txt\n");
    EXPECT_EQ(mask_reports(r.out),
              t.shown(kPortOk + opening("a.txt", 750) + report("a.txt", 750) + kTransferComplete + "ftp> "));
    EXPECT_EQ(harness::read_file(t.dir.file("a.txt")), data);
}

TEST(SocksGet, NamedDestinationTravelsInTheBindRequest) {
    SocksRun t;
    const std::string name = "ftp.lab.example";
    // play_socks_control expects a request of ten bytes, so this exchange is written out. With a
    // name the request takes 4 + 1 + 15 + 2 = 22 bytes.
    t.control.receive(3).send(bytes({5, 0})).receive(22).send(kConnectReply);
    play_login(t.control);
    t.control.receive_line()
        .send(kPortOk)
        .receive_line()
        .send(opening("a.txt", 750))
        .after_closed(t.bind)
        .send(kTransferComplete);
    play_bye(t.control);
    t.bind.receive(3)
        .send(bytes({5, 0}))
        .receive(22)
        .send(kFirstBindReply)
        .after(t.control, "RETR a.txt\r\n")
        .send(kSecondBindReply + k750)
        .end_sending()
        .until_closed();
    auto r = t.run("get a.txt\n", name);
    // Address type 3, the name's length 15, the name itself, then port 21 in two bytes, high byte
    // first. The client passes the name on and does not resolve it.
    EXPECT_EQ(t.bind.received(), bytes({5, 1, 0}) + bytes({5, 2, 0, 3, 15}) + name + bytes({0, 21}));
    EXPECT_EQ(harness::read_file(t.dir.file("a.txt")), k750);
}

TEST(SocksGet, BindAddressZeroStandsForTheSocksServer) {
    SocksRun t;
    play_ftp_retrieval(t, "a.txt", 750);
    t.bind.receive(3)
        .send(bytes({5, 0}))
        .receive(10)
        .send(bytes({5, 0, 0, 1, 0, 0, 0, 0, 0x13, 0x88}))
        .after(t.control, "RETR a.txt\r\n")
        .send(kSecondBindReply + k750)
        .end_sending()
        .until_closed();
    auto r = t.run("get a.txt\n");
    std::string dotted = t.socks;
    std::replace(dotted.begin(), dotted.end(), '.', ',');
    EXPECT_NE(t.control.received().find("PORT " + dotted + ",19,136\r\n"), std::string::npos) << t.control.received();
    EXPECT_EQ(harness::read_file(t.dir.file("a.txt")), k750);
}

// The second byte of the reply, 2, is the refusal. The reply is otherwise complete and well
// formed, so it gets the negative message and not the invalid one. The 226 on the control
// connection must still be read, or it would be taken as the answer to "bye".
TEST(SocksGet, RefusingSecondReplyEndsTheTransferAndLeavesTheFile) {
    SocksRun t;
    harness::write_file(t.dir.file("a.txt"), "old");
    play_socks_control(t.control);
    t.control.receive_line().send(kPortOk).receive_line().send(opening("a.txt", 750)).send(kTransferComplete);
    play_bye(t.control);
    t.bind.receive(3)
        .send(bytes({5, 0}))
        .receive(10)
        .send(kFirstBindReply)
        .after(t.control, "RETR a.txt\r\n")
        .send(bytes({5, 2, 0, 1, 127, 9, 9, 9, 0x9c, 0x41}))
        .close();
    auto r = t.run("get a.txt\n");
    EXPECT_EQ(r.out, t.shown(kPortOk + opening("a.txt", 750) + "Socks V5 negative answer on bind \n" +
                             kTransferComplete + "ftp> "));
    EXPECT_EQ(harness::read_file(t.dir.file("a.txt")), "old");
}

// The second reply does not come when RETR is refused, so the client must close the BIND
// connection without waiting for it. The empty directory shows that neither a.txt nor a temporary
// file was made before the server's answer was known.
TEST(SocksGet, RefusedRetrievalIsShownAndEndsTheCommand) {
    SocksRun t;
    play_socks_control(t.control);
    t.control.receive_line().send(kPortOk).receive_line().send("550 Failed to open file.\r\n");
    play_bye(t.control);
    t.bind.receive(3).send(bytes({5, 0})).receive(10).send(kFirstBindReply).until_closed();
    auto r = t.run("get nothere\n");
    EXPECT_EQ(r.out, t.shown(kPortOk + "550 Failed to open file.\r\nftp> "));
    EXPECT_TRUE(std::filesystem::is_empty(t.dir.path()));
}

struct BindFailure {
    const char* name;
    std::vector<std::string> script;  // alternately: a count to receive, bytes to send ("" closes)
    std::string message;
};

void PrintTo(const BindFailure& c, std::ostream* os) { *os << c.name; }

// One byte is too short to hold a verdict and counts as invalid. With two bytes the second already
// decides, so a refusal is recognised even when the rest is absent. The nine-byte reply reports
// success but lacks the last byte of the port. The bind messages for one byte and for nine are
// worded differently, and both wordings are expected exactly.
const BindFailure kBindFailures[] = {
    {"MethodReplyOfOneByte", {"3", bytes({5})}, "Socks V5 authentication invalid answer \n"},
    {"ClosedBeforeTheMethodReply", {"3", ""}, "Socks V5 authentication invalid answer \n"},
    {"NoAcceptableMethod", {"3", bytes({5, 255})}, "Socks V5 authentication NOT accepted \n"},
    {"OtherMethodSelected", {"3", bytes({5, 1})}, "Socks V5 incorrect authentication negotiation \n"},
    {"BindReplyOfOneByte", {"3", bytes({5, 0}), "10", bytes({5})}, "Socks V5 invalid bind answer \n"},
    {"BindRefusedInTwoBytes", {"3", bytes({5, 0}), "10", bytes({5, 1})}, "Socks V5 negative answer on bind \n"},
    {"BindRefused",
     {"3", bytes({5, 0}), "10", bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})},
     "Socks V5 negative answer on bind \n"},
    {"BindReplyOfNineBytes",
     {"3", bytes({5, 0}), "10", bytes({5, 0, 0, 1, 10, 0, 0, 1, 4})},
     "Socks V5 invalid answer on bind \n"},
};

class BindRefusal : public testing::TestWithParam<BindFailure> {};

// Without a bound address there is nothing to put into PORT: the client reports the failure and
// sends neither PORT nor RETR. The pwd that follows proves that the control connection is still in
// step.
TEST_P(BindRefusal, IsReportedAndTheSessionGoesOn) {
    const BindFailure& c = GetParam();
    SocksRun t;
    play_socks_control(t.control);
    t.control.receive_line().send("257 \"/\" is the current directory\r\n");
    play_bye(t.control);
    // Takes the row in pairs. {"3", {5, 0}, "10", {5}} becomes: receive 3, send two bytes, receive
    // 10, send one byte.
    for (size_t i = 0; i + 1 < c.script.size(); i += 2) {
        t.bind.receive(std::stoul(c.script[i]));
        if (c.script[i + 1].empty()) {
            t.bind.close();
        } else {
            t.bind.send(c.script[i + 1]);
        }
    }
    // Where the server has not closed, it keeps the connection open, so the client has to judge
    // the short reply and close by itself within the time limit of the run.
    if (!c.script.back().empty()) t.bind.until_closed();
    auto r = t.run("get a.txt\npwd\n");
    EXPECT_EQ(r.out, t.shown(c.message + kPortFailed + "ftp> 257 \"/\" is the current directory\r\nftp> "));
    EXPECT_EQ(t.control.received(), kSocksControlSent + kLoginSent + "pwd\r\nquit\r\n");
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, BindRefusal, testing::ValuesIn(kBindFailures),
                         [](const testing::TestParamInfo<BindFailure>& p) { return std::string(p.param.name); });

// SocksRun is not used, because it scripts a second connection that must not come about here. The
// port stops listening after the first one, so the control connection works and the connection for
// the BIND is refused.
TEST(SocksGet, UnreachableSocksServerForTheBind) {
    std::string socks = harness::next_loopback_address();
    Stage stage;
    Stage::Party& control = stage.accepted_on(socks, 1080);
    stage.stop_listening_after(socks, 1080, 1);
    play_socks_control(control);
    play_bye(control);
    ASSERT_TRUE(stage.start());
    auto r = harness::run_program(kTovarek, {"127.1.2.3", socks}, "n\nanonymous\nget a.txt\nbye\n");
    EXPECT_TRUE(stage.join());
    EXPECT_EQ(stage.failures(), "");
    EXPECT_EQ(r.out, socks_banner(socks) + kAuthQuestion + login_output() + "Sorry zelkd gateway " + socks +
                         " can not be reached... \n" + kPortFailed + "ftp> " + kGoodbye);
}

// ----------------------------------------------------------- PORT replies

struct PortReply {
    const char* name;
    std::vector<std::string> blocks;  // the reply to PORT, block by block
    // Whether the client should take the reply as success and send RETR.
    bool accepted;
};

void PrintTo(const PortReply& c, std::ostream* os) { *os << c.name; }

class PortAnswer : public testing::TestWithParam<PortReply> {};

// The client has to find the end of the reply before it acts. Stopping at "200-PORT" would leave
// the closing line to be read as the answer to RETR, and the console text would then differ from
// the one expected.
TEST_P(PortAnswer, DecidesWhetherRetrIsSent) {
    const PortReply& c = GetParam();
    std::string addr = harness::next_loopback_address();
    Stage stage;
    Stage::Party& ftp = stage.accepted_on(addr, 21);
    play_login(ftp);
    // Takes the PORT line. No party dials the port it names, as none of these rows gets as far as
    // a data connection.
    ftp.receive_line();
    std::string reply;
    for (const std::string& b : c.blocks) {
        ftp.send(b);
        reply += b;
    }
    if (c.accepted) ftp.receive_line().send("550 Failed to open file.\r\n");
    play_bye(ftp);
    ASSERT_TRUE(stage.start());
    auto r = harness::run_program(kTovarek, {addr}, "anonymous\nget a.txt\nbye\n");
    EXPECT_TRUE(stage.join());
    EXPECT_EQ(stage.failures(), "");
    // In a direct session the 550 is followed by the message about the missing data connection; in
    // the SOCKS session above the 550 stands alone.
    std::string ending = c.accepted ? "550 Failed to open file.\r\n" + kNoConnection : kPortFailed;
    EXPECT_EQ(r.out, direct_banner() + login_output() + reply + ending + "ftp> " + kGoodbye);
    bool retr_sent = ftp.received().find("RETR a.txt\r\n") != std::string::npos;
    EXPECT_EQ(retr_sent, c.accepted);
}

INSTANTIATE_TEST_SUITE_P(Rows, PortAnswer,
                         testing::Values(PortReply{"Refused", {"500 Illegal PORT command.\r\n"}, false},
                                         PortReply{"RefusedMultiLine", {"501-Bad\r\n", "501 address.\r\n"}, false},
                                         PortReply{"MultiLineInTwoBlocks", {"200-PORT\r\n", "200 accepted.\r\n"}, true},
                                         PortReply{"MultiLineInOneBlock", {"200-PORT\r\n200 accepted.\r\n"}, true},
                                         PortReply{"LineInTwoBlocks", {"200 PORT com", "mand successful.\r\n"}, true}),
                         [](const testing::TestParamInfo<PortReply>& p) { return std::string(p.param.name); });

// ------------------------------------------------------------- the waits

// Each of these waits out the client's 50 seconds on real sockets; the
// other waits of the data commands are shown on the fakes (tests/cuts),
// where no time passes.

// get a.txt (750 bytes announced) from a server that sends `sent` and then
// keeps the data connection open and silent, and answers `last` once the
// client has closed it: what the console showed, and the local file.
struct SilentGet {
    harness::RunResult run;
    std::string stored;
    std::string part;  // the temporary file beside it
    // Asked of the file system, so that a missing a.txt is not confused with an empty one.
    bool exists = false;
};

SilentGet get_from_a_silent_server(const std::string& sent, const std::string& last) {
    std::string addr = harness::next_loopback_address();
    harness::TempDir dir;
    // The stage, the program and the join each get 70 seconds, which must stay above the client's
    // wait of 50, or the test would be cut off before the time-out it is about.
    Stage stage(70000);
    Stage::Party& ftp = stage.accepted_on(addr, 21);
    Stage::Party& data = stage.dialing_port_of(ftp);
    play_login(ftp);
    ftp.receive_line().send(kPortOk).receive_line().send(opening("a.txt", 750)).after_closed(data).send(last);
    play_bye(ftp);
    // No end_sending here: the client sees no end of the stream, and just its own time-out can end
    // the transfer. The server's `last` waits for the close that follows.
    data.after(ftp, "RETR ").send(sent).until_closed();
    EXPECT_TRUE(stage.start());
    // The file fields are filled in further down, after the program has ended and the stage has
    // been joined.
    SilentGet g{harness::run_program(kTovarek, {addr}, "anonymous\nget a.txt\nbye\n", 70000, dir.path()), "", "",
                false};
    EXPECT_TRUE(stage.join(70000));
    EXPECT_EQ(stage.failures(), "");
    g.stored = harness::read_file(dir.file("a.txt"));
    g.part = harness::read_file(dir.file("a.txt.part"));
    g.exists = std::filesystem::exists(dir.file("a.txt"));
    return g;
}

// After the announced size, 50 s of silence complete the transfer.
TEST(DataWait, SilenceAfterTheAnnouncedSizeCompletesTheTransfer) {
    SilentGet g = get_from_a_silent_server(k750, kTransferComplete);
    EXPECT_EQ(mask_reports(g.run.out), direct_banner() + login_output() + kPortOk + opening("a.txt", 750) +
                                           report("a.txt", 750) + kTransferComplete + "ftp> " + kGoodbye);
    EXPECT_EQ(g.stored, k750);
}

// With 300 of 750 bytes the same silence is a failure: the bytes stay in a.txt.part and are not
// moved to a.txt. No report line is written, so the output is compared unmasked.
TEST(DataWait, SilentDataConnectionKeepsWhatArrived) {
    SilentGet g = get_from_a_silent_server(k750.substr(0, 300), "426 Failure writing network stream.\r\n");
    EXPECT_EQ(g.run.out, direct_banner() + login_output() + kPortOk + opening("a.txt", 750) +
                             "Data connection silent for 50 seconds after 300 of 750 bytes: transfer ended \n"
                             "Local file a.txt.part holds the 300 bytes received; a.txt is unchanged \n"
                             "426 Failure writing network stream.\r\nftp> " +
                             kGoodbye);
    EXPECT_EQ(g.part, k750.substr(0, 300));
    // The message calls a.txt unchanged; as it did not exist before, that means it must not exist
    // now.
    EXPECT_FALSE(g.exists);
}

}  // namespace
