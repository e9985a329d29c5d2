// The session stays in step however the server's replies are cut on a real
// connection: refusals and PORT replies sent in two pieces, a session whose
// every reply goes out one byte per segment, directly and through a SOCKS
// server, and a control connection that the server drops. Whether the
// kernel keeps the pieces apart is up to it; the cut tests over the fakes
// (tests/cuts) make every cut for certain.
#include <gtest/gtest.h>

#include <functional>

#include "tests/ftp/transfer_session.h"

using namespace ftptest;

namespace {

// The answer to the pwd typed after a command under test. If an earlier reply had been left half
// read, its rest would show up here in place of this line.
const std::string kPwdReply = "257 \"/\" is the current directory\r\n";
const std::string kClosed = "The FTP server closed the control connection \n";
// The last two numbers are the port's high and low byte: 19 x 256 + 136 = 5000.
const std::string kSocksPort = "PORT 192,168,1,2,19,136\r\n";
const std::string kListing = "-rw-r--r--    1 0        0               3 Dec 22 04:41 a.txt\r\n";
const std::string kNames = "a.txt\r\nb.txt\r\n";
// What ls shows for kNames: each name gets two spaces before it and one after.
const std::string kNamesShown = "  a.txt \r\n  b.txt \r\n";
// Two lines of 8 bytes, 16 in all, which is the size given to opening() and report() for g.txt.
// Change them together.
const std::string kRetrieved = "line 1\r\nline 2\r\n";
// 8 bytes long, the size in the report expected for p.txt.
const std::string kSent = "put me\r\n";

// Waits after each piece until it is read, so that the next one is not sent along with it.
void send_apart(Stage::Party& p, const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces) p.send(piece).until_read();
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string s;
    for (const std::string& p : pieces) s += p;
    return s;
}

// ------------------------------------------------- refusals in two pieces

struct Refusal {
    const char* name;
    // The command is held without its CR LF; the tests add it when they compare.
    std::string typed, command;
    // Differs from the SOCKS text by kNoConnection, which is expected in direct mode alone.
    std::string direct_after;  // what direct mode shows after the refusal
    std::string socks_after;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

// The cut falls between two whole lines. "550-" opens a multi-line reply and only "550 " ends it,
// so a client that stopped at the first line would take the second for the answer to its next
// command.
const std::vector<std::string> kRefusalPieces = {"550-No such\r\n", "550 file.\r\n"};

// The ls row has an extra line break before the prompt in both modes.
const Refusal kRefusals[] = {
    {"List", "dir\n", "LIST", kNoConnection + "ftp> ", "ftp> "},
    {"Nlst", "ls\n", "NLST", kNoConnection + "\r\nftp> ", "\r\nftp> "},
    {"Stor", "put a.txt\n", "STOR a.txt", kNoConnection + "ftp> ", "ftp> "},
    {"Retr", "get a.txt\n", "RETR a.txt", kNoConnection + "ftp> ", "ftp> "},
};

class RefusalInTwoPieces : public testing::TestWithParam<Refusal> {};

// No data party is set up, since the server refuses before it would connect. The pwd that follows
// must get its own reply, which shows that both pieces of the refusal were read.
TEST_P(RefusalInTwoPieces, Direct) {
    const Refusal& c = GetParam();
    DirectSession t;
    // Needed by the put row, which has to have a local file to send; the other rows do not depend
    // on it.
    harness::write_file(t.dir.file("a.txt"), "abc");
    play_login(t.ftp);
    t.ftp.receive_line().send(kPortOk).receive_line();
    send_apart(t.ftp, kRefusalPieces);
    t.ftp.receive_line().send(kPwdReply);
    play_bye(t.ftp);
    auto r = t.run(c.typed + "pwd\n");
    EXPECT_EQ(r.out, t.shown(kPortOk + joined(kRefusalPieces) + c.direct_after + kPwdReply + "ftp> "));
    // In direct mode the PORT line is compared without its address and port; through SOCKS the
    // full line is fixed and compared whole.
    EXPECT_EQ(t.commands(), kLoginSent + "PORT\r\n" + c.command + "\r\npwd\r\nquit\r\n");
    EXPECT_EQ(r.status, 0);
}

// Here the data connection is a BIND that gets no second reply. The script of b finishes only when
// the client closes that connection, so a client that kept it open after the refusal would fail
// the test.
TEST_P(RefusalInTwoPieces, ThroughSocks) {
    const Refusal& c = GetParam();
    SocksSession t;
    harness::write_file(t.dir.file("a.txt"), "abc");
    Stage::Party& b = t.bind();
    play_socks_control(t.control);
    t.control.receive_line().send(kPortOk).receive_line();
    send_apart(t.control, kRefusalPieces);
    t.control.receive_line().send(kPwdReply);
    play_bye(t.control);
    b.until_closed();
    auto r = t.run(c.typed + "pwd\n");
    EXPECT_EQ(r.out, t.shown(kPortOk + joined(kRefusalPieces) + c.socks_after + kPwdReply + "ftp> "));
    EXPECT_EQ(t.control.received(), kSocksControlSent + kLoginSent + kSocksPort + c.command + "\r\npwd\r\nquit\r\n");
    // The BIND request and nothing more: even for put, no file data may be sent after a refusal.
    EXPECT_EQ(b.received(), kBindSent);
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, RefusalInTwoPieces, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

// ------------------------------------------- data commands that succeed

// One data command as the server plays it in either mode, with the PORT
// reply in the given pieces.
struct DataCommand {
    // opening is used twice: the server sends it, and the console must show it after the PORT
    // reply.
    const char* name;
    std::string typed, command, opening;
    std::string shown;  // after the PORT reply and the 150
};

void PrintTo(const DataCommand& c, std::ostream* os) { *os << c.name; }

const DataCommand kDir = {"Dir", "dir\n", "LIST", kListingComes, kListing + kListingSent + "ftp> "};
// The closing reply comes before the names here, while dir shows its listing first. put and get
// differ in the same way: put shows the closing reply and then the report, get the report and then
// the reply.
const DataCommand kLs = {"Ls", "ls\n", "NLST", kListingComes, kListingSent + kNamesShown + "\r\nftp> "};
const DataCommand kGet = {"Get", "get g.txt\n", "RETR g.txt", opening("g.txt", 16),
                          report("g.txt", 16) + kTransferComplete + "ftp> "};
const DataCommand kPut = {"Put", "put p.txt\n", "STOR p.txt", kOkToSend,
                          kTransferComplete + report("p.txt", 8) + "ftp> "};
// put must stay last: the one-byte tests expect the sent file on the last data connection. The
// four constants are defined above in this same file, so they are initialised before they are
// copied here.
const DataCommand kDataCommands[] = {kDir, kLs, kGet, kPut};

// The command text is different in each of the four, so it serves as the identity.
bool is(const DataCommand& c, const DataCommand& other) { return c.command == other.command; }

// The server's side of the command; `data` is its data connection (dialled
// to the PORT address, or the BIND connection after its first reply).
void play_data_command(Stage::Party& control, Stage::Party& data, const DataCommand& c,
                       const std::vector<std::string>& port_reply, bool socks) {
    // The first line received is PORT and the second the transfer command. The PORT reply goes out
    // between them, in the pieces given.
    control.receive_line();
    send_apart(control, port_reply);
    control.receive_line();
    // Holds the data side back until the server has received the transfer command, so that data
    // never comes ahead of it.
    data.after(control, c.command + "\r\n");
    // A SOCKS BIND is answered twice: first with the listening address, then when the peer has
    // connected. File data may follow only after the second reply.
    if (socks) data.send(kSecondBindReply);
    if (is(c, kDir) || is(c, kLs)) {
        // A server closes the transfer only once it has sent the data.
        control.send(c.opening).after_finished(data).send(kListingSent);
        // For listings the server ends the data by closing, and its closing reply waits until this
        // script is done.
        data.send(is(c, kDir) ? kListing : kNames).close();
    } else {
        // For files the closing reply waits until the data connection is closed. In a put it is
        // the client that ends the data, by closing its side.
        control.send(c.opening).after_closed(data).send(kTransferComplete);
        // A file ends where its data connection does.
        if (is(c, kGet)) data.send(kRetrieved).end_sending();
        // Applies to both directions: after a get the server has only stopped sending, and the
        // client still has to close.
        data.until_closed();
    }
}

class PortReplyInTwoPieces : public testing::TestWithParam<DataCommand> {};

// Same shape as the refusal: the first piece is a whole line but not a whole reply. Taking "200
// accepted." for the answer to the transfer command would put the session one reply behind.
const std::vector<std::string> kPortPieces = {"200-PORT\r\n", "200 accepted.\r\n"};

TEST_P(PortReplyInTwoPieces, Direct) {
    const DataCommand& c = GetParam();
    DirectSession t;
    harness::write_file(t.dir.file("p.txt"), kSent);
    // This party learns where to connect from the PORT line that the control party receives, so no
    // port is fixed here.
    Stage::Party& data = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    play_data_command(t.ftp, data, c, kPortPieces, false);
    t.ftp.receive_line().send(kPwdReply);
    play_bye(t.ftp);
    auto r = t.run(c.typed + "pwd\n");
    EXPECT_EQ(mask_reports(r.out), t.shown(joined(kPortPieces) + c.opening + c.shown + kPwdReply + "ftp> "));
    EXPECT_EQ(t.commands(), kLoginSent + "PORT\r\n" + c.command + "\r\npwd\r\nquit\r\n");
    // Only put sends anything on the data connection; for the other commands the server must have
    // received nothing.
    EXPECT_EQ(data.received(), is(c, kPut) ? kSent : "");
    if (is(c, kGet)) {
        EXPECT_EQ(harness::read_file(t.dir.file("g.txt")), kRetrieved);
    }
}

// The BIND connection itself carries the data, so for put the server side sees the BIND request
// followed by the file's bytes in one stream.
TEST_P(PortReplyInTwoPieces, ThroughSocks) {
    const DataCommand& c = GetParam();
    SocksSession t;
    harness::write_file(t.dir.file("p.txt"), kSent);
    Stage::Party& b = t.bind();
    play_socks_control(t.control);
    play_data_command(t.control, b, c, kPortPieces, true);
    t.control.receive_line().send(kPwdReply);
    play_bye(t.control);
    auto r = t.run(c.typed + "pwd\n");
    EXPECT_EQ(mask_reports(r.out), t.shown(joined(kPortPieces) + c.opening + c.shown + kPwdReply + "ftp> "));
    EXPECT_EQ(t.control.received(), kSocksControlSent + kLoginSent + kSocksPort + c.command + "\r\npwd\r\nquit\r\n");
    EXPECT_EQ(b.received(), kBindSent + (is(c, kPut) ? kSent : ""));
    if (is(c, kGet)) {
        EXPECT_EQ(harness::read_file(t.dir.file("g.txt")), kRetrieved);
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, PortReplyInTwoPieces, testing::ValuesIn(kDataCommands),
                         [](const testing::TestParamInfo<DataCommand>& p) { return std::string(p.param.name); });

// ------------------------------------------------ one byte per segment

const std::string kGreetingLines = "220-Welcome\r\n220 Ready\r\n";
// A 331 makes the client ask for a password, which is why "secret" is the first line of
// kTypedSession.
const std::string kPasswordPlease = "331 Password please\r\n";
// The middle line has no code at all, so the reply ends only at the line that starts with "214 ".
const std::string kHelpReply = "214-The following commands are recognized.\r\n USER PASS\r\n214 Help OK.\r\n";
const std::string kTypedSession = "secret\npwd\nhelp\ndir\nls\nget g.txt\nput p.txt\npwd\n";

// Greeting, USER and PASS, pwd, help, each data command, pwd, and bye: the
// server sends every byte of every reply in a segment of its own.
void play_trickled_session(Stage::Party& control, bool socks, const std::function<Stage::Party&()>& data_party) {
    // Set before the first reply, so that it covers all of them. It applies to the control
    // connection, not to the data parties.
    control.byte_by_byte();
    control.send(kGreetingLines).receive_line().send(kPasswordPlease).receive_line().send(kLoggedIn);
    control.receive_line().send(kPwdReply).receive_line().send(kHelpReply);
    // data_party() is called once for each command, in order, because every transfer needs a new
    // connection. The callers differ in what they make: a party that dials the PORT address, or a
    // BIND.
    for (const DataCommand& c : kDataCommands) play_data_command(control, data_party(), c, {kPortOk}, socks);
    control.receive_line().send(kPwdReply);
    play_bye(control);
}

// The shown text of each data command ends with its own prompt, so the loop adds none.
std::string trickled_session_shown() {
    std::string s = kGreetingLines + "enter user name: " + kPasswordPlease + "enter password: " + kLoggedIn + "ftp> " +
                    kPwdReply + "ftp> " + kHelpReply + "ftp> ";
    for (const DataCommand& c : kDataCommands) s += kPortOk + c.opening + c.shown;
    return s + kPwdReply + "ftp> " + kGoodbye;
}

// port is the PORT line in the form the caller's record has it: bare in direct mode, with the
// fixed address through SOCKS.
std::string trickled_session_sent(const std::string& port) {
    std::string s = kLoginSent + "PASS secret\r\npwd\r\nHELP\r\n";
    for (const DataCommand& c : kDataCommands) s += port + c.command + "\r\n";
    return s + "pwd\r\nquit\r\n";
}

TEST(OneBytePerSegment, DirectSessionStaysInStep) {
    DirectSession t;
    harness::write_file(t.dir.file("p.txt"), kSent);
    std::vector<Stage::Party*> data;
    play_trickled_session(t.ftp, false, [&]() -> Stage::Party& {
        // The number picks which PORT line to dial: the size is read before push_back, so dir gets
        // 1, ls 2, get 3 and put 4.
        data.push_back(&t.stage.dialing_port_of(t.ftp, static_cast<int>(data.size()) + 1));
        return *data.back();
    });
    ASSERT_TRUE(t.stage.start());
    auto r = harness::run_program(kTovarek, {t.addr}, "anonymous\n" + kTypedSession + "bye\n", 20000, t.dir.path());
    EXPECT_TRUE(t.stage.join(20000));
    EXPECT_EQ(t.stage.failures(), "");
    EXPECT_EQ(mask_reports(r.out), direct_banner() + trickled_session_shown());
    EXPECT_EQ(t.commands(), trickled_session_sent("PORT\r\n"));
    // The last party is the one for put, by the order of kDataCommands.
    EXPECT_EQ(data.back()->received(), kSent);
    EXPECT_EQ(harness::read_file(t.dir.file("g.txt")), kRetrieved);
    EXPECT_EQ(r.status, 0);
}

TEST(OneBytePerSegment, SessionThroughSocksStaysInStep) {
    SocksSession t;
    harness::write_file(t.dir.file("p.txt"), kSent);
    std::vector<Stage::Party*> binds;
    // The SOCKS5 opening: 3 bytes offer one method, and {5, 0} accepts it without authentication.
    // The CONNECT request for an IPv4 address is 10 bytes: 4 of header, 4 of address, 2 of port.
    // These replies go out before byte_by_byte() is set, so only the FTP replies are trickled.
    t.control.receive(3).send(bytes({5, 0})).receive(10).send(kConnectReply);
    play_trickled_session(t.control, true, [&]() -> Stage::Party& {
        binds.push_back(&t.bind());
        return *binds.back();
    });
    ASSERT_TRUE(t.stage.start());
    // The FTP address is only passed on in the CONNECT request; the SOCKS party plays the FTP
    // server on the same connection.
    auto r = harness::run_program(kTovarek, {"127.1.2.3", t.socks}, "n\nanonymous\n" + kTypedSession + "bye\n", 20000,
                                  t.dir.path());
    EXPECT_TRUE(t.stage.join(20000));
    EXPECT_EQ(t.stage.failures(), "");
    EXPECT_EQ(mask_reports(r.out), socks_banner(t.socks) + kAuthQuestion + trickled_session_shown());
    EXPECT_EQ(t.control.received(), kSocksControlSent + trickled_session_sent(kSocksPort));
    // Each transfer makes a BIND of its own, and only the last one, for put, carries file data
    // from the client.
    for (Stage::Party* b : binds) EXPECT_EQ(b->received(), kBindSent + (b == binds.back() ? kSent : ""));
    EXPECT_EQ(harness::read_file(t.dir.file("g.txt")), kRetrieved);
    EXPECT_EQ(r.status, 0);
}

// ------------------------------------------ the control connection lost

// The server's last bytes before it closes, and the command typed; the
// console ends with those bytes and the message, nothing more is sent and no
// prompt follows.
struct Loss {
    const char* name;
    std::string typed;
    bool at_login;         // the close cuts the USER reply
    std::string last;      // sent before the close
    bool inside_transfer;  // get: the close comes after the data, instead of the 226
    // Written in the form of direct mode; the SOCKS test puts its own PORT line in place of the
    // bare one.
    std::string sent;      // after USER
    std::string shown;     // from the reply to USER (at login) or after the first prompt on
};

void PrintTo(const Loss& c, std::ostream* os) { *os << c.name; }

// In the second row the reply is cut in mid-line, so the message follows it with no line break
// between. In the last row nothing is sent before the close: the whole file has arrived and is
// reported, and the message stands where the closing reply would.
const Loss kLosses[] = {
    {"AtLogin", "", true, "331-Password\r\n", false, "", "331-Password\r\n" + kClosed},
    {"InsideAReplyLine", "pwd\n", false, "257 \"/\" is", false, "pwd\r\n", "257 \"/\" is" + kClosed},
    {"InsideAMultiLineReply", "help\n", false, "214-The following\r\n", false, "HELP\r\n",
     "214-The following\r\n" + kClosed},
    {"AfterTheDataOfAGet", "get g.txt\n", false, "", true, "PORT\r\nRETR g.txt\r\n",
     kPortOk + opening("g.txt", 16) + report("g.txt", 16) + kClosed},
};

// Typed after the command: never read, never sent.
const std::string kTypedAfter = "pwd\nbye\n";

// data may be null unless the row has inside_transfer set; the earlier returns keep it from being
// used.
void play_loss(Stage::Party& control, Stage::Party* data, const Loss& c, bool socks) {
    // The greeting goes out, the USER line comes in, and the unfinished multi-line reply is
    // followed by the close, so no prompt is ever reached.
    if (c.at_login) {
        control.send(kGreeting).receive_line().send(c.last).close();
        return;
    }
    play_login(control);
    if (!c.inside_transfer) {
        control.receive_line().send(c.last).close();
        return;
    }
    // The control connection closes only after the data connection has, so the client has the
    // complete file before it meets the loss.
    control.receive_line().send(kPortOk).receive_line().send(opening("g.txt", 16)).after_closed(*data).close();
    data->after(control, "RETR g.txt\r\n");
    if (socks) data->send(kSecondBindReply);
    data->send(kRetrieved).end_sending().until_closed();
}

class LostControlConnection : public testing::TestWithParam<Loss> {};

TEST_P(LostControlConnection, Direct) {
    const Loss& c = GetParam();
    DirectSession t;
    // The data party is made only for the row with a transfer; in the others no PORT line would
    // ever come for it to dial.
    play_loss(t.ftp, c.inside_transfer ? &t.stage.dialing_port_of(t.ftp) : nullptr, c, false);
    ASSERT_TRUE(t.stage.start());
    // The commands in kTypedAfter are there to be left unread: if the client went on after the
    // loss, they would show in the output.
    auto r = harness::run_program(kTovarek, {t.addr}, "anonymous\n" + c.typed + kTypedAfter, 10000, t.dir.path());
    EXPECT_TRUE(t.stage.join());
    EXPECT_EQ(t.stage.failures(), "");
    // A loss at login ends before the first prompt, so the expected text is built from the
    // greeting and the name question instead of the full login output.
    EXPECT_EQ(mask_reports(r.out),
              direct_banner() + (c.at_login ? kGreeting + "enter user name: " : login_output()) + c.shown);
    EXPECT_EQ(t.commands(), kLoginSent + c.sent);
    // A lost control connection still ends the program with status 0.
    EXPECT_EQ(r.status, 0);
    if (c.inside_transfer) {
        // The file received before the loss must be kept whole, though the server never confirmed
        // the transfer.
        EXPECT_EQ(harness::read_file(t.dir.file("g.txt")), kRetrieved);
    }
}

TEST_P(LostControlConnection, ThroughSocks) {
    const Loss& c = GetParam();
    SocksSession t;
    Stage::Party* b = c.inside_transfer ? &t.bind() : nullptr;
    t.control.receive(3).send(bytes({5, 0})).receive(10).send(kConnectReply);
    play_loss(t.control, b, c, true);
    ASSERT_TRUE(t.stage.start());
    auto r = harness::run_program(kTovarek, {"127.1.2.3", t.socks}, "n\nanonymous\n" + c.typed + kTypedAfter, 10000,
                                  t.dir.path());
    EXPECT_TRUE(t.stage.join());
    EXPECT_EQ(t.stage.failures(), "");
    EXPECT_EQ(mask_reports(r.out), socks_banner(t.socks) + kAuthQuestion +
                                       (c.at_login ? kGreeting + "enter user name: " : login_output()) + c.shown);
    std::string sent = c.sent;
    // Through SOCKS the PORT line carries the fixed address, so the row's direct form cannot be
    // used. RETR is the only transfer among the rows.
    if (c.inside_transfer) sent = kSocksPort + "RETR g.txt\r\n";
    EXPECT_EQ(t.control.received(), kSocksControlSent + kLoginSent + sent);
    if (b != nullptr) {
        // In a get the client sends nothing after its BIND request.
        EXPECT_EQ(b->received(), kBindSent);
    }
    EXPECT_EQ(r.status, 0);
    if (c.inside_transfer) {
        EXPECT_EQ(harness::read_file(t.dir.file("g.txt")), kRetrieved);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LostControlConnection, testing::ValuesIn(kLosses),
                         [](const testing::TestParamInfo<Loss>& p) { return std::string(p.param.name); });

}  // namespace
