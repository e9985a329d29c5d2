// get in direct mode against a scripted FTP server that connects to the
// client's PORT address.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/ftp/data_session.h"

using namespace ftptest;

namespace {

// Readable file contents that end with a line end, so that console output
// compares as text.
std::string text_file(size_t size) {
    std::string s;
    for (int line = 1; s.size() < size; ++line) s += "line " + std::to_string(line) + "\r\n";
    return s.substr(0, size - 2) + "\r\n";
}

// The PORT line the server received, checked to carry the client's address.
std::string port_line_of(const std::string& received) {
    // Takes the first PORT line, its line end included, so that it can be put back into an
    // expected text as it is. With no PORT at all the result is empty, which fails the prefix
    // check in expect_sent.
    size_t at = received.find("PORT ");
    if (at == std::string::npos) return "";
    return received.substr(at, received.find("\r\n", at) + 2 - at);
}

// Adds checks of the sent commands and of the local directory to the stage that plays the server.
// Its tests queue the scripts of both connections first and call run last.
struct DirectRun : DirectStage {
    // USER, the PORT line (of the client's address), the commands, quit.
    void expect_sent(const std::string& commands) {
        // The port numbers in the line differ from run to run, so the line is taken from the
        // traffic itself. Only its address part is checked against a fixed text; the comparison
        // after it then fixes the order and number of all the commands.
        std::string port = port_line_of(ftp.received());
        EXPECT_EQ(port.rfind("PORT 127,0,0,1,", 0), 0u) << port;
        EXPECT_EQ(ftp.received(), kLoginSent + port + commands + "quit\r\n");
    }
    // The directory is listed in no particular order, so a test that expects several files has to
    // sort the names first.
    std::vector<std::string> local_files() {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
        return names;
    }
};

// The usual server: PORT accepted, RETR answered with 150 (size), the data
// sent on the client's PORT address, 226 only after the client has closed
// the data connection (as a server that waits for that does).
void play_retrieval(DirectRun& t, const std::string& opening_reply, const std::string& data) {
    Stage::Party& data_peer = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    // The first receive_line takes PORT and the second takes RETR. The client must close the data
    // connection even when it cancels the transfer, or the 226 that each caller expects is never
    // sent.
    t.ftp.receive_line()
        .send(kPortOk)
        .receive_line()
        .send(opening_reply)
        .after_closed(data_peer)
        .send(kTransferComplete);
    play_bye(t.ftp);
    // The data peer waits for RETR on the control connection, because the PORT line that comes
    // before it tells where to connect.
    data_peer.after(t.ftp, "RETR ");
    if (!data.empty()) data_peer.send(data);
    data_peer.end_sending().until_closed();
}

// One way of typing get, with the names it must lead to. An empty local name turns the
// expectations round: the data appears on the console and no file may be left.
struct Form {
    const char* name;
    std::string typed;
    std::string remote;  // the name sent with RETR and shown in the report
    std::string local;   // the local file; empty for the console
    std::string prompt;  // what is shown before the PORT reply
};

// GoogleTest calls this to print a parameter; without it a failure would show the bytes of the
// struct.
void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

// The third word decides where the data goes. The test for the console looks at its first three
// letters in lower case, so "console.txt" means the console while "CON" is a file name. Words
// beyond those needed are ignored: "c" in "get a b c", and "more" after the prompted name.
const Form kForms[] = {
    {"OneWordAsksForTheName", "get\nreport.txt more\n", "report.txt", "report.txt", "\r\nenter file name: "},
    {"TwoWords", "get report.txt\n", "report.txt", "report.txt", ""},
    {"ThirdWordIsTheLocalName", "get a b c\n", "a", "b", ""},
    {"ConShowsTheFile", "get report.txt con\n", "report.txt", "", ""},
    {"AnyThirdWordBeginningWithCon", "get report.txt console.txt\n", "report.txt", "", ""},
    {"UpperCaseConIsAFile", "get report.txt CON\n", "report.txt", "CON", ""},
    {"LongerKeyword", "GETFILE report.txt\n", "report.txt", "report.txt", ""},
};

class GetForm : public testing::TestWithParam<Form> {};

TEST_P(GetForm, NamesTheRemoteAndTheLocalFile) {
    const Form& f = GetParam();
    DirectRun t;
    const std::string data = text_file(750);
    play_retrieval(t, opening(f.remote, 750), data);
    auto r = t.run(f.typed);
    // Console data must appear after the 150 reply and before the report. For a file, nothing may
    // stand between them.
    std::string console = f.local.empty() ? data : "";
    EXPECT_EQ(mask_reports(r.out), t.shown(f.prompt + kPortOk + opening(f.remote, 750) + console +
                                           report(f.remote, 750) + kTransferComplete + "ftp> "));
    t.expect_sent("RETR " + f.remote + "\r\n");
    if (f.local.empty()) {
        EXPECT_TRUE(t.local_files().empty());
    } else {
        EXPECT_EQ(t.local_files(), std::vector<std::string>{f.local});
        EXPECT_EQ(harness::read_file(t.dir.file(f.local)), data);
    }
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, GetForm, testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<Form>& p) { return std::string(p.param.name); });

// One 150 reply with the data that follows it, and what must become of the transfer and of a local
// file that already exists.
struct Size {
    const char* name;
    std::string reply;  // the 150 reply
    std::string sent;   // what the server sends on the data connection
    bool console;
    std::string stored;  // the local file afterwards ("old" when untouched)
    std::string shown;   // what comes between the 150 reply and the 226 reply
};

void PrintTo(const Size& s, std::ostream* os) { *os << s.name; }

const std::string kCancelled = "file transfer cancelled ... \n";
// Must stay above kSizes, which copies it: constants at namespace scope that need code to set them
// up are initialized from top to bottom within a file.
const std::string k750 = text_file(750);

// The size is read from the ninth word of the reply, with or without a parenthesis: in the first
// case the words run from "150" to "a.txt" as the eighth and "750" as the ninth. No ninth word, no
// digits or a negative number cancels the transfer. Zero is a real size and replaces the old file
// with an empty one. A size of one is fetched into a file but cancelled for the console.
const Size kSizes[] = {
    {"NinthWordWithoutParenthesis", "150 Opening BINARY mode data connection for a.txt 750 bytes\r\n", k750, false,
     k750, report("a.txt", 750)},
    {"FewerThanNineWords", "150 Here it comes.\r\n", "", false, "old", kCancelled},
    {"NinthWordWithoutDigits", "150 Opening BINARY mode data connection for a.txt (many bytes).\r\n", "", false, "old",
     kCancelled},
    {"SizeZero", opening("a.txt", 0), "", false, "", report("a.txt", 0)},
    {"NegativeSize", "150 Opening BINARY mode data connection for a.txt (-5 bytes).\r\n", "", false, "old", kCancelled},
    {"SizeOneToAFile", opening("a.txt", 1), "x", false, "x", report("a.txt", 1)},
    {"SizeOneToTheConsole", opening("a.txt", 1), "", true, "old", kCancelled},
    {"MoreThanAnnouncedInTheLastBlock", opening("a.txt", 500), k750, false, k750,
     report("a.txt", 750) + "Received 750 bytes, 500 announced \n"},
};

class AnnouncedSize : public testing::TestWithParam<Size> {};

TEST_P(AnnouncedSize, DecidesTheTransfer) {
    const Size& s = GetParam();
    DirectRun t;
    // The file is filled beforehand so that an untouched file ("old") can be told from one
    // replaced by an empty file, as with size zero.
    harness::write_file(t.dir.file("a.txt"), "old");
    play_retrieval(t, s.reply, s.sent);
    auto r = t.run(s.console ? "get a.txt con\n" : "get a.txt\n");
    EXPECT_EQ(mask_reports(r.out), t.shown(kPortOk + s.reply + s.shown + kTransferComplete + "ftp> "));
    EXPECT_EQ(harness::read_file(t.dir.file("a.txt")), s.stored);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AnnouncedSize, testing::ValuesIn(kSizes),
                         [](const testing::TestParamInfo<Size>& p) { return std::string(p.param.name); });

// More than announced is said in every type (the file is kept whole): after
// "type a" lines may grow by their ends, but a data connection that another
// party took over on a shared host shows this way too.
TEST(DirectGet, MoreThanAnnouncedIsSaidInEveryType) {
    for (const std::string type : {"i", "a"}) {
        DirectRun t;
        Stage::Party& data_peer = t.stage.dialing_port_of(t.ftp);
        play_login(t.ftp);
        const std::string type_reply = "200 Switching mode.\r\n";
        // The type command comes before PORT and needs its own reply; otherwise every later reply
        // would answer the wrong command.
        t.ftp.receive_line().send(type_reply);
        t.ftp.receive_line()
            .send(kPortOk)
            .receive_line()
            .send(opening("a.txt", 500))
            .after_closed(data_peer)
            .send(kTransferComplete);
        play_bye(t.ftp);
        data_peer.after(t.ftp, "RETR ").send(k750).end_sending().until_closed();
        // The typed words are "bin" and "asc", which the client sends as "type i" and "type a".
        auto r = t.run((type == "i" ? "bin" : "asc") + std::string("\nget a.txt\n"));
        std::string said = "Received 750 bytes, 500 announced \n";
        EXPECT_EQ(mask_reports(r.out), t.shown(type_reply + "ftp> " + kPortOk + opening("a.txt", 500) +
                                               report("a.txt", 750) + said + kTransferComplete + "ftp> "))
            << "type " << type;
        std::string port = port_line_of(t.ftp.received());
        EXPECT_EQ(t.ftp.received(), kLoginSent + "type " + type + "\r\n" + port + "RETR a.txt\r\nquit\r\n");
        EXPECT_EQ(harness::read_file(t.dir.file("a.txt")), k750);
    }
}

// Whoever calls the PORT address first is refused unless it is the FTP
// server; the server's own connection is then taken.
TEST(DirectGet, DataConnectionOnlyFromTheFtpServer) {
    DirectRun t;
    const std::string intruder_address = harness::next_loopback_address();
    // The intruder has a loopback address of its own, because the address is what tells it from
    // the server: both connect to the same port.
    Stage::Party& intruder = t.stage.dialing_port_of(t.ftp, 1, intruder_address);
    Stage::Party& data_peer = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    t.ftp.receive_line()
        .send(kPortOk)
        .receive_line()
        .send(opening("a.txt", 750))
        .after_closed(data_peer)
        .send(kTransferComplete);
    play_bye(t.ftp);
    intruder.after(t.ftp, "RETR ").send("planted").until_closed();
    // The server's connection waits until the client has dropped the intruder, so the order is
    // fixed and the client must go on listening after a refusal.
    data_peer.after_closed(intruder).send(k750).end_sending().until_closed();
    auto r = t.run("get a.txt\n");
    EXPECT_EQ(mask_reports(r.out),
              t.shown(kPortOk + opening("a.txt", 750) + "Data connection from " + intruder_address +
                      " refused: not the FTP server \n" + report("a.txt", 750) + kTransferComplete + "ftp> "));
    EXPECT_EQ(intruder.received(), "");
    EXPECT_EQ(harness::read_file(t.dir.file("a.txt")), k750);
    // The listener is on the control connection's local address, which PORT names.
    EXPECT_EQ(port_line_of(t.ftp.received()).rfind("PORT 127,0,0,1,", 0), 0u);
}

TEST(DirectGet, FinalReplyInTheSameReceiveAsThe150EndsTheCommand) {
    DirectRun t;
    Stage::Party& data_peer = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    // Both replies leave in one send, and the 226 does not wait for the data connection to close.
    // The client must keep the second reply while it receives the data and show it only after the
    // report.
    t.ftp.receive_line().send(kPortOk).receive_line().send(opening("a.txt", 750) + kTransferComplete);
    play_bye(t.ftp);
    data_peer.after(t.ftp, "RETR ").send(k750).end_sending().until_closed();
    // A wait for a 226 that has already come would outlast the run's time.
    auto r = t.run("get a.txt\n");
    EXPECT_EQ(mask_reports(r.out),
              t.shown(kPortOk + opening("a.txt", 750) + report("a.txt", 750) + kTransferComplete + "ftp> "));
    EXPECT_EQ(harness::read_file(t.dir.file("a.txt")), k750);
}

TEST(DirectGet, ReplyBeforeTheConnectionIsKeptForTheTransfer) {
    DirectRun t;
    Stage::Party& data_peer = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    t.ftp.receive_line()
        .send(kPortOk)
        .receive_line()
        .send(opening("a.txt", 750))
        .after_closed(data_peer)
        .send(kTransferComplete);
    play_bye(t.ftp);
    // The data connection is held back until the 150 has been sent, so the reply arrives while the
    // client is still waiting for a connection. Its size must be remembered: 750 is needed once
    // the data comes.
    data_peer.after(t.ftp, "RETR ").after_sent(t.ftp, opening("a.txt", 750)).send(k750).end_sending().until_closed();
    auto r = t.run("get a.txt\n");
    EXPECT_EQ(mask_reports(r.out),
              t.shown(kPortOk + opening("a.txt", 750) + report("a.txt", 750) + kTransferComplete + "ftp> "));
    EXPECT_EQ(harness::read_file(t.dir.file("a.txt")), k750);
}

// A refusal of RETR, cut into the blocks in which the server sends it.
struct Refusal {
    const char* name;
    std::vector<std::string> blocks;  // the refusal of RETR, block by block
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RefusedRetrieval : public testing::TestWithParam<Refusal> {};

TEST_P(RefusedRetrieval, EndsTheWaitAtOnceAndKeepsTheDialogueInStep) {
    DirectRun t;
    play_login(t.ftp);
    // No data peer is made here, so nobody ever connects to the PORT address. Only the refusal on
    // the control connection can end the client's wait.
    t.ftp.receive_line().send(kPortOk).receive_line();
    std::string refusal;
    for (const std::string& b : GetParam().blocks) {
        t.ftp.send(b);
        refusal += b;
    }
    // The pwd after the failed get is there for the order of replies: if a line of the refusal
    // were left unread, it would be shown as the answer to pwd in place of the 257.
    t.ftp.receive_line().send("257 \"/\" is the current directory\r\n");
    play_bye(t.ftp);
    auto r = t.run("get nothere\npwd\n");
    EXPECT_EQ(r.out, t.shown(kPortOk + refusal + kNoConnection + "ftp> 257 \"/\" is the current directory\r\nftp> "));
    t.expect_sent("RETR nothere\r\npwd\r\n");
    EXPECT_TRUE(t.local_files().empty());
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedRetrieval,
                         testing::Values(Refusal{"OneLine", {"550 Failed to open file.\r\n"}},
                                         Refusal{"MultiLine", {"550-No such\r\n", "550 file.\r\n"}}),
                         [](const testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

TEST(DirectGet, EarlyEndOfTheDataConnectionIsReportedWithoutAReport) {
    DirectRun t;
    Stage::Party& data_peer = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    // The 426 is sent without waiting for the data connection to close, as the server itself
    // breaks off. The client must still count the 300 bytes first and show the 426 after its own
    // messages.
    t.ftp.receive_line()
        .send(kPortOk)
        .receive_line()
        .send(opening("a.txt", 750))
        .send("426 Failure writing network stream.\r\n");
    play_bye(t.ftp);
    data_peer.after(t.ftp, "RETR ").send(k750.substr(0, 300)).close();
    auto r = t.run("get a.txt\n");
    EXPECT_EQ(r.out, t.shown(kPortOk + opening("a.txt", 750) +
                             "Data connection ended after 300 of 750 announced bytes \n"
                             "Local file a.txt.part holds the 300 bytes received; a.txt is unchanged \n"
                             "426 Failure writing network stream.\r\nftp> "));
    EXPECT_EQ(harness::read_file(t.dir.file("a.txt.part")), k750.substr(0, 300));
    // The short file stays under its temporary name only; no a.txt may appear, since there was
    // none before.
    EXPECT_EQ(t.local_files(), std::vector<std::string>{"a.txt.part"});
}

// A get fills a temporary file beside the local one and puts it in its
// place only when the file is whole: a failed get leaves the old file as it
// was. The temporary file has a name of its own and the old file's mode.
struct Replacement {
    const char* name;
    size_t sent;          // of the 750 announced bytes, before the server closes
    bool part_was_there;  // the user already has an a.txt.part
    std::string shown;    // between the 150 and the closing reply
    std::string closing;
    std::vector<std::string> files;  // afterwards, sorted
};

void PrintTo(const Replacement& c, std::ostream* os) { *os << c.name; }

const std::string kFailure = "426 Failure writing network stream.\r\n";
// The cases differ in how much arrives: 750 bytes replace the old file, 300 are kept beside it,
// and 0 leave no temporary file behind. In the last case a.txt.part belongs to the user, so the
// name moves on to a.txt.part.1.
const Replacement kReplacements[] = {
    {"WholeFileReplacesTheOld", 750, false, report("a.txt", 750), kTransferComplete, {"a.txt"}},
    {"CutFileLeavesTheOld",
     300,
     false,
     "Data connection ended after 300 of 750 announced bytes \n"
     "Local file a.txt.part holds the 300 bytes received; a.txt is unchanged \n",
     kFailure,
     {"a.txt", "a.txt.part"}},
    {"NothingReceivedLeavesNoTemporaryFile",
     0,
     false,
     "Data connection ended after 0 of 750 announced bytes \n",
     kFailure,
     {"a.txt"}},
    {"TemporaryNameOfItsOwn",
     300,
     true,
     "Data connection ended after 300 of 750 announced bytes \n"
     "Local file a.txt.part.1 holds the 300 bytes received; a.txt is unchanged \n",
     kFailure,
     {"a.txt", "a.txt.part", "a.txt.part.1"}},
};

class ReplacedFile : public testing::TestWithParam<Replacement> {};

TEST_P(ReplacedFile, OnlyByAWholeFile) {
    const Replacement& c = GetParam();
    DirectRun t;
    const std::string old = "the old contents\n", mine = "the user's own a.txt.part\n";
    // The mode 0640 is set on purpose so that it can be recognized afterwards, both on a.txt,
    // replaced or not, and on the temporary file.
    harness::write_file(t.dir.file("a.txt"), old, 0640);
    if (c.part_was_there) harness::write_file(t.dir.file("a.txt.part"), mine);
    Stage::Party& data_peer = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    t.ftp.receive_line().send(kPortOk).receive_line().send(opening("a.txt", 750));
    // Only the successful transfer makes the closing reply wait for the client to close. In the
    // cut cases the server closes first, so the 426 can follow at once.
    if (c.sent == 750) t.ftp.after_closed(data_peer);
    t.ftp.send(c.closing);
    play_bye(t.ftp);
    data_peer.after(t.ftp, "RETR ").send(k750.substr(0, c.sent));
    if (c.sent == 750) {
        data_peer.end_sending().until_closed();
    } else {
        data_peer.close();
    }
    auto r = t.run("get a.txt\n");
    EXPECT_EQ(mask_reports(r.out), t.shown(kPortOk + opening("a.txt", 750) + c.shown + c.closing + "ftp> "));
    std::vector<std::string> files = t.local_files();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(harness::read_file(t.dir.file("a.txt")), c.sent == 750 ? k750 : old);
    EXPECT_EQ(std::filesystem::status(t.dir.file("a.txt")).permissions(), std::filesystem::perms(0640));
    if (c.part_was_there) {
        EXPECT_EQ(harness::read_file(t.dir.file("a.txt.part")), mine);
    }
    // Picks the two cases cut at 300 bytes: a whole file leaves a single name, and with nothing
    // received there is no temporary file to read.
    if (c.files.size() > 1 && c.sent > 0) {
        const std::string part = c.files.back();
        EXPECT_EQ(harness::read_file(t.dir.file(part)), k750.substr(0, c.sent));
        EXPECT_EQ(std::filesystem::status(t.dir.file(part)).permissions(), std::filesystem::perms(0640));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplacedFile, testing::ValuesIn(kReplacements),
                         [](const testing::TestParamInfo<Replacement>& p) { return std::string(p.param.name); });

TEST(DirectGet, MultiLineClosingReplyIsReadToItsEnd) {
    DirectRun t;
    Stage::Party& data_peer = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    // The closing reply is sent in two parts with until_read between them, so the client meets its
    // first line alone and has to read on. The following pwd shows whether the second line was
    // taken as part of the reply or left over as the next answer.
    t.ftp.receive_line()
        .send(kPortOk)
        .receive_line()
        .send(opening("a.txt", 750))
        .after_closed(data_peer)
        .send("226-Transfer complete.\r\n")
        .until_read()
        .send("226 750 bytes in 1 file.\r\n")
        .receive_line()
        .send("257 \"/\" is the current directory\r\n");
    play_bye(t.ftp);
    data_peer.after(t.ftp, "RETR ").send(k750).end_sending().until_closed();
    auto r = t.run("get a.txt\npwd\n");
    EXPECT_EQ(mask_reports(r.out), t.shown(kPortOk + opening("a.txt", 750) + report("a.txt", 750) +
                                           "226-Transfer complete.\r\n226 750 bytes in 1 file.\r\n"
                                           "ftp> 257 \"/\" is the current directory\r\nftp> "));
}

TEST(DirectGet, TooLongNamesAreRefusedWithoutTraffic) {
    DirectRun t;
    play_login(t.ftp);
    play_bye(t.ftp);
    // Seventy characters are over the limit of 67. The three commands put the long name in turn as
    // the only name, as the local name and as the remote name beside a short local one.
    const std::string long_name(70, 'n');
    auto r = t.run("get " + long_name + "\nget a " + long_name + "\nget " + long_name + " a\n");
    const std::string refused = "Name too long (more than 67 characters): nothing done \n";
    EXPECT_EQ(r.out, t.shown(refused + "ftp> " + refused + "ftp> " + refused + "ftp> "));
    // The refusal comes before PORT as well as before RETR, so the server sees nothing between the
    // login and quit.
    EXPECT_EQ(t.ftp.received(), kLoginSent + "quit\r\n");
}

}  // namespace
