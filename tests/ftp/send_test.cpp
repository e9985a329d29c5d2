// put and append against scripted servers, directly and through a scripted
// SOCKS server: the commands, the file's exact bytes on the data
// connection, the replies and the report, and the faults.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/ftp/transfer_session.h"

using namespace ftptest;

namespace {

// The usual server: PORT accepted, the transfer command answered with 150,
// the data connection read to the client's end of it, then 226.
Stage::Party& play_upload(DirectSession& t, const std::string& verb) {
    Stage::Party& data = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    // The 226 waits until the client has closed the data connection, since that close is what
    // marks the end of the file. A client that waited for the 226 before closing would hang
    // against this script.
    t.ftp.receive_line().send(kPortOk).receive_line().send(kOkToSend).after_closed(data).send(kTransferComplete);
    play_bye(t.ftp);
    // Tied to the transfer command and not to the 150, so the connection may come before or after
    // that reply.
    data.after(t.ftp, verb + " ").until_closed();
    return data;
}

// One way to type the command and what must come of it. The name ends up in a test name, so it
// must be unique and made of letters and digits. The command must begin with a verb of four
// letters, because the test cuts out its first four characters for play_upload().
struct Form {
    const char* name;
    std::string typed;
    std::string command;  // what goes to the server
    std::string local;    // the file read, named in the report
    std::string prompt;   // shown before the PORT reply
};

void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

// Rows with a prompt give the answer on the second typed line. In "report.txt more" the answer's
// second word is dropped, while a third word on the command line itself becomes the remote name.
// app, appe, append and APPEND must all give APPE.
const Form kForms[] = {
    {"PutAloneAsksForTheName", "put\nreport.txt more\n", "STOR report.txt", "report.txt", "\r\nenter file name: "},
    {"Put", "put report.txt\n", "STOR report.txt", "report.txt", ""},
    {"ThirdWordIsTheRemoteName", "put local.txt remote.txt\n", "STOR remote.txt", "local.txt", ""},
    {"Append", "append report.txt\n", "APPE report.txt", "report.txt", ""},
    {"App", "app report.txt\n", "APPE report.txt", "report.txt", ""},
    {"AppendAloneAsksForTheName", "appe\nreport.txt\n", "APPE report.txt", "report.txt", "\r\nenter file name: "},
    {"AppendThreeWords", "APPEND local.txt remote.txt\n", "APPE remote.txt", "local.txt", ""},
};

class PutForm : public testing::TestWithParam<Form> {};

TEST_P(PutForm, SendsTheLocalFileUnderTheRemoteName) {
    const Form& f = GetParam();
    DirectSession t;
    const std::string content = harness::pattern_bytes(750, 7);
    harness::write_file(t.dir.file(f.local), content);
    // A decoy: in the rows with two names, a client that opened the remote name instead of the
    // local one would send these 12 bytes.
    harness::write_file(t.dir.file("remote.txt"), "not this one");
    Stage::Party& data = play_upload(t, f.command.substr(0, 4));
    auto r = t.run(f.typed);
    EXPECT_EQ(mask_reports(r.out),
              t.shown(f.prompt + kPortOk + kOkToSend + kTransferComplete + report(f.local, 750) + "ftp> "));
    // The expected PORT has no argument, because in direct mode the port the client listens on is
    // not known beforehand.
    EXPECT_EQ(t.commands(), kLoginSent + "PORT\r\n" + f.command + "\r\nquit\r\n");
    EXPECT_TRUE(data.received() == content);
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, PutForm, testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<Form>& p) { return std::string(p.param.name); });

class PutSize : public testing::TestWithParam<size_t> {};

TEST_P(PutSize, FileArrivesWholeAndIsReported) {
    const size_t size = GetParam();
    DirectSession t;
    const std::string content = harness::pattern_bytes(size, 11);
    harness::write_file(t.dir.file("f"), content);
    Stage::Party& data = play_upload(t, "STOR");
    auto r = t.run("put f\n");
    EXPECT_EQ(mask_reports(r.out), t.shown(kPortOk + kOkToSend + kTransferComplete + report("f", size) + "ftp> "));
    // Checked apart from the content so that a truncated file shows up as two numbers, while
    // EXPECT_TRUE keeps the bytes themselves out of the failure message.
    EXPECT_EQ(data.received().size(), size);
    EXPECT_TRUE(data.received() == content);
    EXPECT_TRUE(data.closed_by_client());
}

// An empty file still needs a data connection and a report. 16384 and 16385 lie on both sides of a
// 16 KiB boundary, and 99138 is 6 x 16384 = 98304 plus a rest of 834, so a short last piece is
// covered too.
INSTANTIATE_TEST_SUITE_P(Sizes, PutSize, testing::Values(0, 1, 16384, 16385, 99138),
                         [](const testing::TestParamInfo<size_t>& p) { return "Bytes" + std::to_string(p.param); });

TEST(DirectPut, PreliminaryReplyBeforeTheConnection) {
    DirectSession t;
    const std::string content = harness::pattern_bytes(20000, 5);
    harness::write_file(t.dir.file("f"), content);
    Stage::Party& data = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    t.ftp.receive_line().send(kPortOk).receive_line().send(kOkToSend).after_closed(data).send(kTransferComplete);
    play_bye(t.ftp);
    // The server connects only after its 150 has gone out.
    data.after(t.ftp, "STOR f\r\n").after_sent(t.ftp, kOkToSend).until_closed();
    auto r = t.run("put f\n");
    EXPECT_EQ(mask_reports(r.out), t.shown(kPortOk + kOkToSend + kTransferComplete + report("f", 20000) + "ftp> "));
    EXPECT_TRUE(data.received() == content);
}

// No data party exists here, so no connection arrives. A client that waited in accept() alone
// would hang; it has to watch the control connection as well and give up on the 553. The pwd
// afterwards shows that commands and replies are still in step.
TEST(DirectPut, RefusalBeforeTheConnection) {
    DirectSession t;
    harness::write_file(t.dir.file("f"), "abc");
    play_login(t.ftp);
    t.ftp.receive_line().send(kPortOk).receive_line().send("553 Could not create file.\r\n");
    t.ftp.receive_line().send("257 \"/\" is the current directory\r\n");
    play_bye(t.ftp);
    auto r = t.run("put f\npwd\n");
    EXPECT_EQ(r.out, t.shown(kPortOk + "553 Could not create file.\r\n" + kNoConnection +
                             "ftp> 257 \"/\" is the current directory\r\nftp> "));
    EXPECT_EQ(t.commands(), kLoginSent + "PORT\r\nSTOR f\r\npwd\r\nquit\r\n");
}

// After a refused PORT no STOR may follow. The server's own text is shown before kPortFailed,
// whereas RefusedPortIsNotShown expects the same reply to stay hidden.
TEST(DirectPut, RefusedPortIsShown) {
    DirectSession t;
    harness::write_file(t.dir.file("f"), "abc");
    play_login(t.ftp);
    t.ftp.receive_line().send("500 Illegal PORT command.\r\n");
    play_bye(t.ftp);
    auto r = t.run("put f\n");
    EXPECT_EQ(r.out, t.shown("500 Illegal PORT command.\r\n" + kPortFailed + "ftp> "));
    EXPECT_EQ(t.commands(), kLoginSent + "PORT\r\nquit\r\n");
}

// A mistyped name must not replace the remote file with an empty one.
class MissingLocalFile : public testing::TestWithParam<bool> {};

// The local file is tried before any traffic, so neither PORT nor a transfer command reaches the
// server. The third line gives a remote name as well, and the message must still name the local
// one.
TEST_P(MissingLocalFile, NothingIsSent) {
    const bool socks = GetParam();
    const std::string typed = "put nothere\nappend nothere\nput nothere there\n";
    std::string messages;
    for (int i = 0; i < 3; ++i) messages += "Local file nothere could not be opened: nothing sent \nftp> ";
    if (socks) {
        SocksSession t;  // a second connection to the SOCKS server would find no party
        play_socks_control(t.control);
        play_bye(t.control);
        auto r = t.run(typed);
        EXPECT_EQ(r.out, t.shown(messages));
        EXPECT_EQ(t.control.received(), kSocksControlSent + kLoginSent + "quit\r\n");
    } else {
        DirectSession t;
        play_login(t.ftp);
        play_bye(t.ftp);
        auto r = t.run(typed);
        EXPECT_EQ(r.out, t.shown(messages));
        EXPECT_EQ(t.ftp.received(), kLoginSent + "quit\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, MissingLocalFile, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Socks" : "Direct"; });

// The limit is 67 characters and the name has 70; it is tried as the sole name, as the remote name
// and as the local name. No local file is created, so this message instead of "could not be
// opened" proves that lengths are checked before the file is opened.
TEST(DirectPut, TooLongNamesAreRefusedWithoutTraffic) {
    DirectSession t;
    play_login(t.ftp);
    play_bye(t.ftp);
    const std::string long_name(70, 'n');
    auto r = t.run("put " + long_name + "\nput a " + long_name + "\nput " + long_name + " a\n");
    const std::string refused = "Name too long (more than 67 characters): nothing done \n";
    EXPECT_EQ(r.out, t.shown(refused + "ftp> " + refused + "ftp> " + refused + "ftp> "));
    EXPECT_EQ(t.ftp.received(), kLoginSent + "quit\r\n");
}

// The client opens the local file before PORT and again once the 150 is there; this test removes
// it in between. The server therefore holds its 150 until the test pokes port 2121, which fixes
// the order: STOR received, file removed, 150 sent.
TEST(DirectPut, FileGoneWhenTheServerIsReadyClosesTheDataConnectionEmpty) {
    DirectSession t;
    harness::write_file(t.dir.file("f"), "abc");
    Stage::Party& go = t.stage.accepted_on(t.addr, 2121);
    Stage::Party& data = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    t.ftp.receive_line().send(kPortOk).receive_line().after(go, "go").send(kOkToSend).after_closed(data).send(
        kTransferComplete);
    play_bye(t.ftp);
    go.receive(2);
    data.after(t.ftp, "STOR f\r\n").until_closed();
    // Started by hand, because t.run() returns the finished result and this test has to act in the
    // middle of the session.
    ASSERT_TRUE(t.stage.start());
    harness::ProgramRun run(kTovarek, {t.addr}, {}, t.dir.path());
    run.send("anonymous\nput f\nbye\n");
    bool stored = false;
    for (int i = 0; i < 500 && !stored; ++i) {
        stored = t.ftp.received().find("STOR f\r\n") != std::string::npos;
        if (!stored) usleep(10000);
    }
    ASSERT_TRUE(stored);
    // Removed any earlier, the file would fail the first open and end in "nothing sent"; removed
    // after the poke, it would race with the second open.
    std::filesystem::remove(t.dir.file("f"));
    ASSERT_TRUE(poke(t.addr, 2121, "go"));
    auto r = run.finish();
    EXPECT_TRUE(t.stage.join());
    EXPECT_EQ(t.stage.failures(), "");
    // STOR has been accepted by now, so the client closes the data connection empty and must still
    // read the 226 that answers the close. No report follows.
    EXPECT_EQ(r.out, t.shown(kPortOk + kOkToSend + "Local file f could not be opened: data connection closed \n" +
                             kTransferComplete + "ftp> "));
    EXPECT_EQ(data.received(), "");
}

TEST(DirectPut, FileShorterThanItsSizeEndsWithoutAReport) {
    // Attribute files of sysfs say 4096 bytes and hold a few.
    const std::string source = "/sys/devices/system/cpu/online";
    struct stat st;
    const std::string content = harness::read_file(source);
    // stat() comes first so that st is not read unless it was filled. The test needs a stated size
    // above a content that is not empty, and is skipped where the system offers no such file.
    if (stat(source.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) <= content.size() || content.empty()) {
        GTEST_SKIP() << source << " does not say more than it holds here";
    }
    DirectSession t;
    Stage::Party& data = play_upload(t, "STOR");
    auto r = t.run("put " + source + " cpus\n");
    // If the file holds 4 bytes and stat() says 4096, the text is "ended after 4 of its 4096
    // bytes". It takes the place of the report, so the output is compared without mask_reports().
    EXPECT_EQ(r.out, t.shown(kPortOk + kOkToSend + "Local file " + source + " ended after " +
                             std::to_string(content.size()) + " of its " + std::to_string(st.st_size) +
                             " bytes: transfer ended \n" + kTransferComplete + "ftp> "));
    EXPECT_EQ(t.commands(), kLoginSent + "PORT\r\nSTOR cpus\r\nquit\r\n");
    EXPECT_EQ(data.received(), content);
}

TEST(DirectPut, DataConnectionClosedByTheServerEndsTheTransfer) {
    DirectSession t;
    // Far more than the 65536 bytes the server takes, so the client is still sending when the
    // connection goes away.
    const std::string content = harness::pattern_bytes(16000000, 3);
    harness::write_file(t.dir.file("big"), content);
    Stage::Party& data = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    t.ftp.receive_line()
        .send(kPortOk)
        .receive_line()
        .send(kOkToSend)
        .after(data, content.substr(0, 64))
        .send("426 Failure reading network stream.\r\n");
    play_bye(t.ftp);
    data.after(t.ftp, "STOR ").receive(65536).close();
    auto r = t.run("put big\n");
    // How much went out before the reset depends on the socket buffers.
    const std::string before = "Data connection ended after ", after = " of 16000000 bytes: transfer ended \n";
    size_t at = r.out.find(before), end = r.out.find(after);
    ASSERT_TRUE(at != std::string::npos && end != std::string::npos && end > at) << r.out;
    std::string count = r.out.substr(at + before.size(), end - at - before.size());
    EXPECT_EQ(count.find_first_not_of("0123456789"), std::string::npos) << count;
    // The message is cut out whole and the rest compared, so it may stand before or after the 426
    // line.
    EXPECT_EQ(r.out.substr(0, at) + r.out.substr(end + after.size()),
              t.shown(kPortOk + kOkToSend + "426 Failure reading network stream.\r\nftp> "));
}

TEST(DirectPut, FinalReplyOfManyLinesEndsTheCommandAtItsLastLine) {
    DirectSession t;
    harness::write_file(t.dir.file("f"), "abc");
    Stage::Party& data = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    // "226-" opens a reply of several lines and "226 " with a space ends it. A client that stopped
    // at the first line would take "226 3 bytes." for the answer to pwd, and later replies would
    // be off by one.
    t.ftp.receive_line()
        .send(kPortOk)
        .receive_line()
        .send(kOkToSend)
        .after_closed(data)
        .send("226-Transfer complete.\r\n")
        .until_read()
        .send("226 3 bytes.\r\n")
        .receive_line()
        .send("257 \"/\" is the current directory\r\n");
    play_bye(t.ftp);
    data.after(t.ftp, "STOR ").until_closed();
    auto r = t.run("put f\npwd\n");
    EXPECT_EQ(mask_reports(r.out), t.shown(kPortOk + kOkToSend + "226-Transfer complete.\r\n226 3 bytes.\r\n" +
                                           report("f", 3) + "ftp> 257 \"/\" is the current directory\r\nftp> "));
}

// ------------------------------------------------------------ through SOCKS

TEST(SocksPut, FileFollowsTheSecondReply) {
    SocksSession t;
    const std::string content = harness::pattern_bytes(16385, 8);
    harness::write_file(t.dir.file("a.txt"), content);
    // The client's second connection to the SOCKS server, made for the BIND. The file travels on
    // it too, so what it receives is kBindSent followed directly by the content.
    Stage::Party& b = t.bind();
    play_socks_control(t.control);
    t.control.receive_line().send(kPortOk).receive_line().send(kOkToSend).after_closed(b).send(kTransferComplete);
    play_bye(t.control);
    b.after(t.control, "STOR a.txt\r\n").send(kSecondBindReply).until_closed();
    auto r = t.run("put a.txt\n");
    // PORT can be compared in full here, because its argument comes from the scripted BIND reply.
    // The last two numbers give port 19 x 256 + 136 = 5000.
    EXPECT_EQ(t.control.received(),
              kSocksControlSent + kLoginSent + "PORT 192,168,1,2,19,136\r\nSTOR a.txt\r\nquit\r\n");
    EXPECT_TRUE(b.received() == kBindSent + content);
    EXPECT_EQ(mask_reports(r.out), t.shown(kPortOk + kOkToSend + kTransferComplete + report("a.txt", 16385) + "ftp> "));
}

// The 150 comes before the second reply, and the SOCKS server is slow to
// read. A client that sends at once leaves the second reply unread; its
// close then resets the connection, and what was still in its send queue,
// the file's tail, is lost.
TEST(SocksPut, SecondReplyAfterThe150IsReadBeforeTheFileAndTheCloseIsOrderly) {
    SocksSession t;
    const std::string content = harness::pattern_bytes(4000000, 9);
    harness::write_file(t.dir.file("a.txt"), content);
    Stage::Party& b = t.bind();
    play_socks_control(t.control);
    t.control.receive_line().send(kPortOk).receive_line().send(kOkToSend).after_closed(b).send(kTransferComplete);
    play_bye(t.control);
    // after_sent() fixes the order under test, and the slow reading leaves part of the 4000000
    // bytes queued at the client when it closes.
    b.after(t.control, "APPE a.txt\r\n")
        .after_sent(t.control, kOkToSend)
        .send(kSecondBindReply)
        .receive_paced(64 * 1024, 20, 1 << 20)
        .until_closed();
    auto r = t.run("append a.txt\n");
    EXPECT_TRUE(b.received() == kBindSent + content) << b.received().size() << " bytes arrived";
    EXPECT_EQ(mask_reports(r.out),
              t.shown(kPortOk + kOkToSend + kTransferComplete + report("a.txt", 4000000) + "ftp> "));
}

TEST(SocksPut, RefusingSecondReplySendsNothingOfTheFile) {
    SocksSession t;
    harness::write_file(t.dir.file("a.txt"), harness::pattern_bytes(5000, 2));
    Stage::Party& b = t.bind();
    play_socks_control(t.control);
    t.control.receive_line().send(kPortOk).receive_line().send(kOkToSend).after_closed(b).send(
        "426 Failure reading network stream.\r\n");
    play_bye(t.control);
    // After this refusal no byte of the file may follow the BIND request. The client's close
    // releases the 426, which must be read before the next prompt; left unread, it would be taken
    // for the answer to quit.
    b.after(t.control, "STOR a.txt\r\n").after_sent(t.control, kOkToSend).send(kRefusingSecondReply).until_closed();
    auto r = t.run("put a.txt\n");
    EXPECT_EQ(b.received(), kBindSent);
    EXPECT_EQ(r.out, t.shown(kPortOk + kOkToSend + "Socks V5 negative answer on bind \n" +
                             "426 Failure reading network stream.\r\nftp> "));
}

TEST(SocksPut, RefusalEndsTheCommandAtOnce) {
    SocksSession t;
    harness::write_file(t.dir.file("a.txt"), "abc");
    Stage::Party& b = t.bind();
    play_socks_control(t.control);
    t.control.receive_line()
        .send(kPortOk)
        .receive_line()
        .send("553 Could not create file.\r\n")
        .receive_line()
        .send("257 \"/\" is the current directory\r\n");
    play_bye(t.control);
    // The second BIND reply does not come, so the client must close this connection itself after
    // the 553. No kNoConnection is shown, unlike in the direct refusal.
    b.until_closed();
    auto r = t.run("put a.txt\npwd\n");
    EXPECT_EQ(r.out,
              t.shown(kPortOk + "553 Could not create file.\r\nftp> 257 \"/\" is the current directory\r\nftp> "));
    EXPECT_EQ(b.received(), kBindSent);
}

TEST(SocksPut, RefusedPortIsNotShown) {
    SocksSession t;
    harness::write_file(t.dir.file("a.txt"), "abc");
    // BIND precedes PORT, so this connection is already open when PORT is refused, and it has to
    // be closed without carrying any of the file.
    Stage::Party& b = t.bind();
    play_socks_control(t.control);
    t.control.receive_line().send("500 Illegal PORT command.\r\n");
    play_bye(t.control);
    b.until_closed();
    auto r = t.run("put a.txt\n");
    EXPECT_EQ(r.out, t.shown(kPortFailed + "ftp> "));
    EXPECT_EQ(t.control.received(), kSocksControlSent + kLoginSent + "PORT 192,168,1,2,19,136\r\nquit\r\n");
}

}  // namespace
