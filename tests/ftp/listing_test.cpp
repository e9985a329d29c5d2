// dir, ls, mget, mdel and mput against scripted servers: the byte order on
// the console, the commands per name, and what a hostile listing cannot do.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/ftp/transfer_session.h"

using namespace ftptest;

namespace {

// A listing of `lines` lines of LIST form.
std::string long_listing(int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i) {
        s += "-rw-r--r--    1 0        0            4096 Dec 22 04:41 file" + std::to_string(i) + ".txt\r\n";
    }
    return s;
}

// Cuts the text into `count` pieces of about equal size.
std::vector<std::string> pieces(const std::string& text, size_t count) {
    std::vector<std::string> out;
    // Rounds up, so there are never more than count pieces, though there can be fewer: 10 bytes in
    // 3 pieces gives 4, 4 and 2, but 4 bytes gives 2 and 2. count must not be zero, and an empty
    // text gives no pieces at all.
    size_t size = (text.size() + count - 1) / count;
    for (size_t at = 0; at < text.size(); at += size) out.push_back(text.substr(at, size));
    return out;
}

// Waiting for each piece to be read keeps TCP from joining it to the next, so the program meets
// the cuts where the test made them.
void send_pieces(Stage::Party& data, const std::vector<std::string>& chunks) {
    for (const std::string& c : chunks) data.send(c).until_read();
}

std::string joined(const std::vector<std::string>& chunks) {
    std::string s;
    for (const std::string& c : chunks) s += c;
    return s;
}

// ------------------------------------------------------------------- dir

// A closing reply far longer than a block of replies.
std::string long_closing_reply() {
    std::string s = "226-Directory send OK.\r\n";
    // Each line is 4 + 70 + 2 = 76 bytes, about 22,800 in all, and every one carries the dash that
    // keeps the reply open. Only the last line, with a blank after 226, ends it.
    for (int i = 0; i < 300; ++i) s += "226-" + std::string(70, static_cast<char>('a' + i % 26)) + "\r\n";
    return s + "226 That is all.\r\n";
}

// The two flags at the end order the 150 against the connection. They must not both be true, since
// each side would then wait for the other; with both false, either may come first.
struct DirCase {
    const char* name;
    std::string typed, command;
    std::vector<std::string> chunks;  // the listing as the server sends it
    bool closing_with_150;            // the closing reply in the same send as the 150
    std::string closing;
    bool reply_late;     // the server sends its 150 only once it has connected
    bool connects_late;  // the server connects only after its 150
};

void PrintTo(const DirCase& c, std::ostream* os) { *os << c.name; }

// The server's data follows its 150; the closing reply comes with the 150
// (data still to come, as through a relay that lags) or after the data.
const DirCase kDirCases[] = {
    {"LongListingAfterAnEarly226", "dir\n", "LIST", pieces(long_listing(3000), 12), true, kListingSent, true, false},
    {"Mask", "dir *.txt\n", "LIST *.txt", {long_listing(2)}, false, kListingSent, true, false},
    {"EmptyListing", "dir\n", "LIST", {}, true, kListingSent, true, false},
    {"DataThatBeginsLikeABindReply",
     "dir\n",
     "LIST",
     {bytes({5, 1, 0, 1}) + long_listing(1)},
     false,
     kListingSent,
     true,
     false},
    {"ClosingReplyOfManyLines",
     "dir\n",
     "LIST",
     {long_listing(3)},
     true,
     "226-Directory send OK.\r\n226 3 files.\r\n",
     true,
     false},
    {"LongClosingReply", "dir\n", "LIST", pieces(long_listing(500), 4), true, long_closing_reply(), true, false},
    // The 150 and the 226 can be read while the connection is awaited.
    {"ClosingReplyWithThe150AtOnce", "dir\n", "LIST", {long_listing(4)}, true, kListingSent, false, false},
    {"PreliminaryBeforeTheConnection", "dir\n", "LIST", {long_listing(5)}, false, kListingSent, false, true},
};

class Dir : public testing::TestWithParam<DirCase> {};

TEST_P(Dir, ShowsTheListingWholeThenTheClosingReply) {
    const DirCase& c = GetParam();
    DirectSession t;
    // In active mode the server makes the data connection, so this party dials the address that
    // the program announces in its PORT command.
    Stage::Party& data = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    // The first line is PORT and is answered; the second is the listing command, whose reply
    // depends on the case below.
    t.ftp.receive_line().send(kPortOk).receive_line();
    if (c.reply_late) t.ftp.after_connected(data);
    if (c.closing_with_150) {
        // The closing reply is on its way before the listing has been sent. The program has to
        // hold it back, as the expected output still places it after the last line of the listing.
        t.ftp.send(kListingComes + c.closing);
    } else {
        t.ftp.send(kListingComes).after_sent(data, joined(c.chunks)).send(c.closing);
    }
    play_bye(t.ftp);
    // Nothing happens on the data side until the server has the listing command, mask included.
    data.after(t.ftp, c.command + "\r\n");
    // Before the connection, or after it: the data follows the 150.
    if (c.connects_late) data.after_sent(t.ftp, kListingComes);
    // The empty send makes the connection without a byte of data. It has to come before the wait:
    // in a reply_late case the 150 waits for this connection, and the data waits for the 150.
    data.send("").after_sent(t.ftp, kListingComes);
    send_pieces(data, c.chunks);
    // A listing carries no length, so closing the connection is what tells the program that it is
    // complete. With no chunks this is the empty listing.
    data.close();
    auto r = t.run(c.typed);
    EXPECT_EQ(r.out, t.shown(kPortOk + kListingComes + joined(c.chunks) + c.closing + "ftp> "));
    // commands() gives PORT without its argument, which depends on the port the program happened
    // to get.
    EXPECT_EQ(t.commands(), kLoginSent + "PORT\r\n" + c.command + "\r\nquit\r\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, Dir, testing::ValuesIn(kDirCases),
                         [](const testing::TestParamInfo<DirCase>& p) { return std::string(p.param.name); });

// A SOCKS BIND answers twice on the connection that later carries the data: once with the address
// to announce, and again when the server has connected. The second answer must be taken off the
// front of the stream and every byte after it kept.
TEST(SocksDir, SecondReplyIsDroppedAndNothingElse) {
    SocksSession t;
    const std::vector<std::string> chunks = pieces(long_listing(2000), 8);
    Stage::Party& b = t.bind();
    play_socks_control(t.control);
    // Both replies leave before any data does, so the closing one has to be held until the relay's
    // connection ends.
    t.control.receive_line().send(kPortOk).receive_line().send(kListingComes + kListingSent);
    play_bye(t.control);
    // The second reply shares a segment with the first data.
    b.after(t.control, "LIST\r\n").send(kSecondBindReply + chunks[0]).until_read();
    // The first chunk has already gone out together with the second reply.
    send_pieces(b, std::vector<std::string>(chunks.begin() + 1, chunks.end()));
    b.close();
    auto r = t.run("dir\n");
    EXPECT_EQ(r.out, t.shown(kPortOk + kListingComes + joined(chunks) + kListingSent + "ftp> "));
    // Nothing but the BIND request exchange was sent on this connection; the listing only flows
    // towards the program.
    EXPECT_EQ(b.received(), kBindSent);
}

TEST(SocksDir, DataThatBeginsLikeASecondReplyIsShown) {
    SocksSession t;
    // 5, 0, 0, 1 is how a successful SOCKS 5 reply with an IPv4 address begins. Once the real
    // second reply has been taken, the same bytes are ordinary data.
    const std::string listing = bytes({5, 0, 0, 1}) + long_listing(2);
    Stage::Party& b = t.bind();
    play_socks_control(t.control);
    t.control.receive_line().send(kPortOk).receive_line().send(kListingComes).after_sent(b, listing).send(kListingSent);
    play_bye(t.control);
    // The wait after the reply puts the listing in a read of its own, so it stands at the very
    // start of a block, where a second look for a reply would swallow it.
    b.after(t.control, "LIST\r\n").send(kSecondBindReply).until_read().send(listing).close();
    auto r = t.run("dir\n");
    EXPECT_EQ(r.out, t.shown(kPortOk + kListingComes + listing + kListingSent + "ftp> "));
}

TEST(SocksDir, RefusingSecondReplyLeavesTheReplies) {
    SocksSession t;
    Stage::Party& b = t.bind();
    play_socks_control(t.control);
    // The 425 waits until the program has dropped the refused connection, which fixes the order on
    // the console: first the message about SOCKS, then the server's reply. No 150 comes at all.
    t.control.receive_line().send(kPortOk).receive_line().after_closed(b).send(
        "425 Failed to establish connection.\r\n");
    play_bye(t.control);
    b.after(t.control, "LIST\r\n").send(kRefusingSecondReply).until_closed();
    auto r = t.run("dir\n");
    EXPECT_EQ(r.out, t.shown(kPortOk + "Socks V5 negative answer on bind \n" +
                             "425 Failed to establish connection.\r\nftp> "));
}

// A refused NLST ends the command at once, in either mode.
TEST(Listing, RefusalInDirectMode) {
    // No data party exists here: the 550 arrives in place of the 150, and the program must stop
    // waiting for a connection that nobody will make.
    DirectSession t;
    play_login(t.ftp);
    t.ftp.receive_line().send(kPortOk).receive_line().send("550 No files found.\r\n");
    play_bye(t.ftp);
    auto r = t.run("ls *.zip\n");
    EXPECT_EQ(r.out, t.shown(kPortOk + "550 No files found.\r\n" + kNoConnection + "\r\nftp> "));
    EXPECT_EQ(t.commands(), kLoginSent + "PORT\r\nNLST *.zip\r\nquit\r\n");
}

// The pwd that follows shows that the control connection is still in step. If only the first line
// of the 550 had been read, the second would be taken for the answer to pwd.
TEST(Listing, RefusalInSocksMode) {
    SocksSession t;
    Stage::Party& b = t.bind();
    play_socks_control(t.control);
    t.control.receive_line()
        .send(kPortOk)
        .receive_line()
        .send("550-No files\r\n550 found.\r\n")
        .receive_line()
        .send("257 \"/\" is the current directory\r\n");
    play_bye(t.control);
    // No second reply ever comes on this connection, so the program has to close it on the
    // strength of the 550 alone.
    b.until_closed();
    auto r = t.run("mget *.zip\npwd\n");
    EXPECT_EQ(r.out,
              t.shown(kPortOk + "550-No files\r\n550 found.\r\nftp> 257 \"/\" is the current directory\r\nftp> "));
}

// -------------------------------------------------------------------- ls

TEST(Ls, ShowsTheNamesAfterTheClosingReply) {
    DirectSession t;
    Stage::Party& data = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    // A bare LF ends a name just as CR LF does, and a blank or a slash inside a name is kept.
    const std::string names = "a.txt\r\nmy file\r\nb.txt\nsub/c.txt\r\n";
    t.ftp.receive_line().send(kPortOk).receive_line().send(kListingComes).after_sent(data, names).send(kListingSent);
    play_bye(t.ftp);
    data.after(t.ftp, "NLST\r\n").send(names).close();
    auto r = t.run("ls\n");
    EXPECT_EQ(r.out, t.shown(kPortOk + kListingComes + kListingSent +
                             "  a.txt \r\n  my file \r\n  b.txt \r\n  sub/c.txt \r\n\r\nftp> "));
}

TEST(Ls, KeepsEveryNameAndJoinsNamesSplitAcrossBlocks) {
    DirectSession t;
    std::string names, shown;
    // With CR LF, names 0 to 9 take 11 bytes and names 10 to 99 take 12, which decides where the
    // cuts below fall. Byte 7 is inside name0.txt, byte 20 is just before the CR of name1.txt, and
    // byte 1021 = 110 + 75 * 12 + 11 lies between the CR and LF of name85.txt. A change to the
    // names moves these cuts.
    for (int i = 0; i < 200; ++i) {
        std::string name = "name" + std::to_string(i) + ".txt";
        names += name + "\r\n";
        shown += "  " + name + " \r\n";
    }
    // Cut in odd places: inside names, and between CR and LF.
    std::vector<std::string> chunks = {names.substr(0, 7), names.substr(7, 13), names.substr(20, 1001),
                                       names.substr(1021)};
    Stage::Party& data = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    t.ftp.receive_line().send(kPortOk).receive_line().send(kListingComes + kListingSent);
    play_bye(t.ftp);
    data.after(t.ftp, "NLST *.txt\r\n");
    send_pieces(data, chunks);
    data.close();
    auto r = t.run("ls *.txt\n");
    EXPECT_EQ(r.out, t.shown(kPortOk + kListingComes + kListingSent + shown + "\r\nftp> "));
}

// Every name is shown: a tab as itself, another control character as "?",
// one longer than the kept 255 bytes cut and followed by "...".
TEST(Ls, ShowsEveryNameItCanShow) {
    DirectSession t;
    Stage::Party& data = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    t.ftp.receive_line().send(kPortOk).receive_line().send(kListingComes + kListingSent);
    play_bye(t.ftp);
    const std::string long_name(300, 'y');
    // The bell and the escape byte each become "?", which leaves "[2J" as plain text that no
    // longer clears a terminal. The name after it has 300 bytes, so 45 are cut and the dots mark
    // the loss.
    data.after(t.ftp, "NLST\r\n").send("tab\there\r\nbell\x07\x1b[2J\r\n" + long_name + "\r\nplain\r\n").close();
    auto r = t.run("ls\n");
    EXPECT_EQ(r.out, t.shown(kPortOk + kListingComes + kListingSent + "  tab\there \r\n  bell??[2J \r\n  " +
                             std::string(255, 'y') + "... \r\n  plain \r\n\r\nftp> "));
}

// An endless listing is cut at 100,000 names: the data connection is
// closed, the closing reply read, and the names kept are acted on.
TEST(Ls, KeepsAtMostAHundredThousandNames) {
    DirectSession t;
    Stage::Party& data = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    // The 426 is sent only after the data connection has closed, and it is the program that closes
    // it. A program that went on reading would never get this reply.
    t.ftp.receive_line()
        .send(kPortOk)
        .receive_line()
        .send(kListingComes)
        .after_closed(data)
        .send("426 Failure writing network stream.\r\n");
    t.ftp.receive_line().send("257 \"/\" is the current directory\r\n");
    play_bye(t.ftp);
    std::string names, shown;
    // Five names more than the limit: n0 to n99999 are expected on the console and n100000 to
    // n100004 are not.
    for (int i = 0; i < 100005; ++i) {
        std::string name = "n";
        name += std::to_string(i);
        names += name + "\r\n";
        if (i < 100000) shown += "  " + name + " \r\n";
    }
    data.after(t.ftp, "NLST\r\n").send(names).until_closed();
    // pwd checks that cutting the listing short left no reply unread on the control connection.
    auto r = t.run("ls\npwd\n");
    // The notice comes as soon as the limit is met, before the closing reply, and the names follow
    // both.
    EXPECT_EQ(r.out, t.shown(kPortOk + kListingComes +
                             "Too many names in the listing: the names after the first 100000 are not kept \n" +
                             "426 Failure writing network stream.\r\n" + shown +
                             "\r\nftp> 257 \"/\" is the current directory\r\nftp> "));
}

// ------------------------------------------------------------------ mget

// A link already here would send the file anywhere: it is not fetched.
TEST(Mget, SkipsANameThatIsASymbolicLinkHere) {
    DirectSession t;
    harness::write_file(t.dir.file("target"), "keep");
    // Without the link the test would have nothing to prove, so it stops here if the link cannot
    // be made.
    ASSERT_EQ(symlink(t.dir.file("target").c_str(), t.dir.file("link.txt").c_str()), 0);
    Stage::Party& listing = t.stage.dialing_port_of(t.ftp, 1);
    play_login(t.ftp);
    t.ftp.receive_line().send(kPortOk).receive_line().send(kListingComes + kListingSent);
    play_bye(t.ftp);
    listing.after(t.ftp, "NLST *\r\n").send("link.txt\r\n").close();
    auto r = t.run("mget *\n");
    EXPECT_EQ(r.out, t.shown(kPortOk + kListingComes + kListingSent +
                             "Name skipped (a symbolic link here): link.txt \nftp> "));
    // One PORT and no RETR: the name is judged before anything is asked of the server.
    EXPECT_EQ(t.commands(), kLoginSent + "PORT\r\nNLST *\r\nquit\r\n");
    EXPECT_EQ(harness::read_file(t.dir.file("target")), "keep");
}

TEST(Mget, FetchesOnlyPlainNamesOfTheCurrentDirectory) {
    DirectSession t;
    const std::string ok = harness::pattern_bytes(300, 1), split = harness::pattern_bytes(500, 2);
    const std::string long_name(70, 'n');
    // The first chunk ends in the middle of split.txt, which must come out as one name. The empty
    // line at the end gives neither a transfer nor a message.
    const std::vector<std::string> chunks = {"../x\r\n/tmp/x\r\nx/y\r\n.\r\n..\r\nmy file\r\nok.txt\r\nspl",
                                             "it.txt\r\nbad\x1b[2Jname\r\n" + long_name + "\r\n\r\n"};
    // The number says which PORT command the party answers, counted from 1: the listing uses the
    // first, and each fetched file announces a new one.
    Stage::Party& listing = t.stage.dialing_port_of(t.ftp, 1);
    Stage::Party& first = t.stage.dialing_port_of(t.ftp, 2);
    Stage::Party& second = t.stage.dialing_port_of(t.ftp, 3);
    play_login(t.ftp);
    t.ftp.receive_line().send(kPortOk).receive_line().send(kListingComes + kListingSent);
    // Only two of the names lead to a command, so the script holds just two transfers. A PORT for
    // any other name would meet the script for the quit.
    t.ftp.receive_line()
        .send(kPortOk)
        .receive_line()
        .send(opening("ok.txt", 300))
        .after_closed(first)
        .send(kTransferComplete);
    t.ftp.receive_line()
        .send(kPortOk)
        .receive_line()
        .send(opening("split.txt", 500))
        .after_closed(second)
        .send(kTransferComplete);
    play_bye(t.ftp);
    listing.after(t.ftp, "NLST *\r\n");
    send_pieces(listing, chunks);
    listing.close();
    // The server finishes sending but waits for the program to close, and the 226 above depends on
    // that close. This is why the report stands before the closing reply in the expected text.
    first.after(t.ftp, "RETR ok.txt\r\n").send(ok).end_sending().until_closed();
    second.after(t.ftp, "RETR split.txt\r\n").send(split).end_sending().until_closed();
    auto r = t.run("mget *\n");
    const std::string skipped = "Name skipped (not a file of the current directory): ";
    // Messages and transfers follow the order of the listing. The names are handled one by one, so
    // those that come after split.txt are reported only once its transfer is over.
    EXPECT_EQ(mask_reports(r.out),
              t.shown(kPortOk + kListingComes + kListingSent + skipped + "../x \n" + skipped + "/tmp/x \n" + skipped +
                      "x/y \n" + skipped + ". \n" + skipped + ".. \n" +
                      "Name skipped (a blank in it does not pass through a get line): my file \n" + kPortOk +
                      opening("ok.txt", 300) + report("ok.txt", 300) + kTransferComplete + kPortOk +
                      opening("split.txt", 500) + report("split.txt", 500) + kTransferComplete +
                      "Name skipped (a control character in it): bad?[2Jname \n" +
                      "Name skipped (more than 67 characters): " + long_name + " \n" + "ftp> "));
    EXPECT_EQ(t.commands(), kLoginSent + "PORT\r\nNLST *\r\nPORT\r\nRETR ok.txt\r\nPORT\r\nRETR split.txt\r\nquit\r\n");
    // The names alone would not show a file written under some other name, so the whole directory
    // is checked.
    EXPECT_EQ(files_in(t.dir.path()), (std::vector<std::string>{"ok.txt", "split.txt"}));
    EXPECT_TRUE(harness::read_file(t.dir.file("ok.txt")) == ok);
    EXPECT_TRUE(harness::read_file(t.dir.file("split.txt")) == split);
}

// A BIND accepts a single connection, so the listing and the two files need three of them, used in
// the order they are declared here.
TEST(Mget, ThroughSocksEachFileHasItsOwnBind) {
    SocksSession t;
    const std::string a = harness::pattern_bytes(800, 3), b = harness::pattern_bytes(900, 4);
    Stage::Party& listing = t.bind();
    Stage::Party& first = t.bind();
    Stage::Party& second = t.bind();
    play_socks_control(t.control);
    // The second reply is part of this text because the closing reply below waits for everything
    // the listing party sends, reply included.
    const std::string names = kSecondBindReply + "a\r\nb\r\n";
    t.control.receive_line()
        .send(kPortOk)
        .receive_line()
        .send(kListingComes)
        .after_sent(listing, names)
        .send(kListingSent);
    t.control.receive_line()
        .send(kPortOk)
        .receive_line()
        .send(opening("a", 800))
        .after_closed(first)
        .send(kTransferComplete);
    t.control.receive_line()
        .send(kPortOk)
        .receive_line()
        .send(opening("b", 900))
        .after_closed(second)
        .send(kTransferComplete);
    play_bye(t.control);
    listing.after(t.control, "NLST *\r\n").send(names).close();
    // Reply and content share one send. The report must still say 800 and the file must equal a,
    // so the reply's bytes are neither counted nor written.
    first.after(t.control, "RETR a\r\n").send(kSecondBindReply + a).end_sending().until_closed();
    second.after(t.control, "RETR b\r\n").send(kSecondBindReply + b).end_sending().until_closed();
    auto r = t.run("mget *\n");
    EXPECT_EQ(mask_reports(r.out), t.shown(kPortOk + kListingComes + kListingSent + kPortOk + opening("a", 800) +
                                           report("a", 800) + kTransferComplete + kPortOk + opening("b", 900) +
                                           report("b", 900) + kTransferComplete + "ftp> "));
    EXPECT_TRUE(harness::read_file(t.dir.file("a")) == a);
    EXPECT_TRUE(harness::read_file(t.dir.file("b")) == b);
}

// ------------------------------------------------------------------ mdel

// mdel writes nothing here, so a name with a directory part is the server's
// to judge: only what could turn into another name is skipped.
TEST(Mdel, DeletesEveryListedNameWholeAndGoesOnAfterARefusal) {
    DirectSession t;
    Stage::Party& data = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    t.ftp.receive_line().send(kPortOk).receive_line().send(kListingComes + kListingSent);
    t.ftp.receive_line().send("250 Delete operation successful.\r\n");
    // The refusal belongs to "my file.txt". The three replies after it are there because the
    // command must carry on with the remaining names.
    t.ftp.receive_line().send("550 Delete operation failed.\r\n");
    t.ftp.receive_line().send("250 Delete operation successful.\r\n");
    t.ftp.receive_line().send("250 Delete operation successful.\r\n");
    t.ftp.receive_line().send("250 Delete operation successful.\r\n");
    play_bye(t.ftp);
    // Only 255 bytes of a name are kept. Sending the cut form could delete a different file, so
    // the name is skipped and shown with dots.
    const std::string long_name(300, 'x');
    data.after(t.ftp, "NLST *.txt\r\n")
        .send("a.txt\r\nmy file.txt\r\n../up.txt\r\nsub/b.txt\r\n leading.txt\r\nbad\x01.txt\r\n" + long_name +
              "\r\n\r\ntab\t.txt\r\n")
        .close();
    auto r = t.run("mdel *.txt\n");
    // The last 250 stands after two skip messages because the name with a tab follows them in the
    // listing. A tab passes, while the other control character does not.
    EXPECT_EQ(r.out,
              t.shown(kPortOk + kListingComes + kListingSent + "250 Delete operation successful.\r\n" +
                      "550 Delete operation failed.\r\n" + "250 Delete operation successful.\r\n" +
                      "250 Delete operation successful.\r\n" + "Name skipped (a control character in it): bad?.txt \n" +
                      "Name skipped (more than 255 characters): " + std::string(255, 'x') + "... \n" +
                      "250 Delete operation successful.\r\nftp> "));
    EXPECT_EQ(t.commands(), kLoginSent +
                                "PORT\r\nNLST *.txt\r\nDELE a.txt\r\nDELE my file.txt\r\nDELE ../up.txt\r\n"
                                "DELE sub/b.txt\r\nDELE tab\t.txt\r\nquit\r\n");
}

class NoMask : public testing::TestWithParam<const char*> {};

// The script holds only the login and the quit, so even a PORT sent ahead of the check would fail
// the test.
TEST_P(NoMask, IsRefusedWithoutTraffic) {
    const std::string command = GetParam();
    DirectSession t;
    play_login(t.ftp);
    play_bye(t.ftp);
    auto r = t.run(command + "\n");
    EXPECT_EQ(r.out, t.shown(command + " requires a file name mask \nftp> "));
    EXPECT_EQ(t.ftp.received(), kLoginSent + "quit\r\n");
}

INSTANTIATE_TEST_SUITE_P(Commands, NoMask, testing::Values("mget", "mdel"));

// ------------------------------------------------------------------ mput

TEST(Mput, SendsEveryFileOfTheMaskUnderItsName) {
    DirectSession t;
    const std::string a = harness::pattern_bytes(1000, 5), b = harness::pattern_bytes(20000, 6);
    harness::write_file(t.dir.file("a.txt"), a);
    harness::write_file(t.dir.file("b.txt"), b);
    harness::write_file(t.dir.file("c.dat"), "not matched");
    // It matches the mask, but its blank would split the put line in two arguments. It has to be
    // reported, while the directory d.txt, which also matches, is passed over without a word.
    harness::write_file(t.dir.file("my file.txt"), "two words");
    std::filesystem::create_directory(t.dir.file("d.txt"));
    Stage::Party& first = t.stage.dialing_port_of(t.ftp, 1);
    Stage::Party& second = t.stage.dialing_port_of(t.ftp, 2);
    play_login(t.ftp);
    // An upload ends when the program closes the data connection, so the server can confirm it
    // only after that close. The report therefore follows the 226 here, unlike in mget.
    t.ftp.receive_line().send(kPortOk).receive_line().send(kOkToSend).after_closed(first).send(kTransferComplete);
    t.ftp.receive_line().send(kPortOk).receive_line().send(kOkToSend).after_closed(second).send(kTransferComplete);
    play_bye(t.ftp);
    first.after(t.ftp, "STOR a.txt\r\n").until_closed();
    second.after(t.ftp, "STOR b.txt\r\n").until_closed();
    auto r = t.run("mput *.txt\n");
    // Each file begins with an echo of the put line made for it, and a blank line with one space
    // follows.
    EXPECT_EQ(mask_reports(r.out),
              t.shown("put a.txt \n \n" + kPortOk + kOkToSend + kTransferComplete + report("a.txt", 1000) +
                      "put b.txt \n \n" + kPortOk + kOkToSend + kTransferComplete + report("b.txt", 20000) +
                      "Name skipped (does not fit a put line): my file.txt \nftp> "));
    EXPECT_EQ(t.commands(), kLoginSent + "PORT\r\nSTOR a.txt\r\nPORT\r\nSTOR b.txt\r\nquit\r\n");
    EXPECT_TRUE(first.received() == a);
    EXPECT_TRUE(second.received() == b);
}

// shown leaves out the prompt, which the test adds. An empty shown means the command prints
// nothing of its own.
struct MputCase {
    const char* name;
    std::string typed, shown;
};

void PrintTo(const MputCase& c, std::ostream* os) { *os << c.name; }

class MputWithoutFiles : public testing::TestWithParam<MputCase> {};

TEST_P(MputWithoutFiles, SendsNothing) {
    DirectSession t;
    harness::write_file(t.dir.file("a.txt"), "a");
    std::filesystem::create_directory(t.dir.file("sub"));
    harness::write_file(t.dir.file("sub/b.txt"), "b");
    play_login(t.ftp);
    play_bye(t.ftp);
    auto r = t.run(GetParam().typed);
    EXPECT_EQ(r.out, t.shown(GetParam().shown + "ftp> "));
    EXPECT_EQ(t.ftp.received(), kLoginSent + "quit\r\n");
}

// mput alone gives no message, unlike mget and mdel, and neither does a mask without a match: both
// go straight back to the prompt.
INSTANTIATE_TEST_SUITE_P(Cases, MputWithoutFiles,
                         testing::Values(MputCase{"NoMask", "mput\n", ""}, MputCase{"NoMatch", "mput *.zip\n", ""},
                                         // The files of another directory would be read from this one.
                                         MputCase{"MaskOfAnotherDirectory", "mput sub/*.txt\n",
                                                  "mput takes a mask of the current local directory: sub/*.txt \n"}),
                         [](const testing::TestParamInfo<MputCase>& p) { return std::string(p.param.name); });

}  // namespace
