// The subcommands that exchange one command, and the local ones.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/ftp/session.h"

using namespace ftptest;
using harness::ScriptedPeer;

namespace {

// Runs the client program against a scripted FTP server and checks both ends of the session, the
// bytes the server received and the text the console showed. A table row holds only the middle of
// a session; the test adds the login before it and the goodbye after it. The peer's script is laid
// down in full and started before the program runs, because the program connects at once. The
// end-of-session cases bring their own last line, and the local commands share a fixture whose
// server expects nothing between login and quit.
struct Row {
    const char* name;
    std::string typed;                 // console lines after the login
    std::string sent;                  // what the server must receive for them
    std::vector<std::string> replies;  // the server's reply blocks, in order
    std::string shown;                 // the console text for them
};

// GoogleTest finds this overload through the namespace of Row and uses it in failure messages;
// without it a parameter is printed as raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The whole answer to "?", prompt included. This prompt has two blanks after "ftp>" where the
// other commands write one, and the comparison is byte for byte.
const std::string kHelpText =
    "This test program supports only some subcommands: \r\n"
    "   - ? : to get help message \r\n"
    "   - asc : to set transfer mode to text \r\n"
    "   - bin : to set transfer mode to image \r\n"
    "   - bye : to quit \r\n"
    "   - cd :  to change the remote directory \r\n"
    "   - dir [file_name_mask] : to list remote directory \r\n"
    "   - del file_name : to erase a remote file \r\n"
    "   - ebc : to set transfer mode to ebcdic \r\n"
    "   - get file_name [con]: to get a remote file [to display]\r\n"
    "   - help : to get remote help \r\n"
    "   - lcd : to change local directory \r\n"
    "   - ldir [file_name_mask] : to list local directory \r\n"
    "   - lpwd : to view local directory name \r\n"
    "   - ls [file_name_mask] : to list file names \r\n"
    "   - mdel file_name_mask : to erase files on the server \r\n"
    "   - mget file_name_mask : to get files from the server \r\n"
    "   - mkd dir_name : to create a directory \r\n"
    "   - mput file_name_mask : to put files on the server \r\n"
    "   - put file_name : to put a file on the server \r\n"
    "   - pwd : to view the remote directory name \r\n"
    "   - qui : to quit \r\n"
    "   - rmd dir_name : to remove a directory \r\n"
    "   - sys : to get system info \r\n"
    "ftp>  ";

// 70 characters pass the 67-character name limit, yet "cd " plus the name is 73 and stays under
// the 79-character line limit, so it is the name check that answers.
const std::string kLong70(70, 'n');
const char kTooLong[] = "Name too long (more than 67 characters): nothing done \n";

// A row with nothing in sent needs no replies; otherwise each line of sent uses up one complete
// answer. The two site rows with 74 x's mark the line limit: "site " makes 5 + 74 = 79 characters,
// which is accepted, and any more is refused. The NUL row gives its length, 20, because a string
// built from the literal alone would end at the first NUL; a change to that text must change the
// count. The rmd rows expect no prompt after the reply.
const Row kRows[] = {
    {"Help", "?\n", "", {}, kHelpText},
    {"Ascii", "asc\n", "type a\r\n", {"200 Switching to ASCII mode.\r\n"}, "200 Switching to ASCII mode.\r\nftp> "},
    {"AsciiLongWord", "ASCII\n", "type a\r\n", {"200 A\r\n"}, "200 A\r\nftp> "},
    {"Binary", "bin\n", "type i\r\n", {"200 Binary\r\n"}, "200 Binary\r\nftp> "},
    {"Ebcdic", "ebcdic\n", "type e\r\n", {"504 Bad MODE\r\n"}, "504 Bad MODE\r\nftp> "},
    {"LetterAlone", "a\nb\ne\n", "", {}, "ftp> ftp> ftp> "},
    {"ChangeDirectory", "cd pub\n", "CWD pub\r\n", {"250 OK.\r\n"}, "250 OK.\r\nftp> "},
    {"ChangeDirectoryKeepsCase", "CD Pub\n", "CWD Pub\r\n", {"250 OK.\r\n"}, "250 OK.\r\nftp> "},
    {"ChangeDirectoryNeedsArgumentAndWholeWord", "cd\ncdup\n", "", {}, "ftp> ftp> "},
    {"ChangeDirectoryMultiLine",
     "cd pub\n",
     "CWD pub\r\n",
     {"250-Welcome to pub\r\n", "250 OK.\r\n"},
     "250-Welcome to pub\r\n250 OK.\r\nftp> "},
    {"RefusalMultiLineIsReadToItsEnd",
     "cd nowhere\npwd\n",
     "CWD nowhere\r\npwd\r\n",
     {"550-No such\r\n", "550 directory.\r\n", "257 \"/\"\r\n"},
     "550-No such\r\n550 directory.\r\nftp> 257 \"/\"\r\nftp> "},
    {"TooLongNameIsRefused",
     "cd " + kLong70 + "\ndel " + kLong70 + "\nmkd " + kLong70 + "\n",
     "",
     {},
     std::string(kTooLong) + "ftp> " + kTooLong + "ftp> " + kTooLong + "ftp> "},
    {"Delete", "delete a.txt b.txt\n", "DELE a.txt\r\n", {"250 Deleted.\r\n"}, "250 Deleted.\r\nftp> "},
    {"DeleteNeedsArgument", "del\n", "", {}, "ftp> "},
    {"MakeDirectory",
     "mkdir new\n",
     "MKD new\r\n",
     {"257-Made\r\n", "257 \"/new\" created\r\n"},
     "257-Made\r\n257 \"/new\" created\r\nftp> "},
    {"MakeDirectoryNeedsArgument", "mkd\n", "", {}, "ftp> "},
    {"RemoveDirectoryWritesNoPrompt", "rmd old\n", "RMD old\r\n", {"250 Removed.\r\n"}, "250 Removed.\r\n"},
    {"RemoveDirectoryLongWordAndUnknownR", "rmdir old\nrmd\nruni\n", "RMD old\r\n", {"550 No.\r\n"}, "550 No.\r\n"},
    {"PrintDirectory", "pwd\n", "pwd\r\n", {"257 \"/\"\r\n"}, "257 \"/\"\r\nftp> "},
    {"System", "system\n", "SYST\r\n", {"215 UNIX Type: L8\r\n"}, "215 UNIX Type: L8\r\nftp> "},
    {"RemoteHelp",
     "help\n",
     "HELP\r\n",
     {"214-The following\r\n CWD\r\n", "214 Help OK.\r\n"},
     "214-The following\r\n CWD\r\n214 Help OK.\r\nftp> "},
    {"HelpNeedsFourLetters", "hel\n", "", {}, "ftp> "},
    {"Site",
     "site chmod 644 a.txt\n",
     "SITE chmod 644 a.txt\r\n",
     {"200 SITE CHMOD command ok.\r\n"},
     "200 SITE CHMOD command ok.\r\nftp> "},
    {"SiteAnyCase", "Site help\n", "SITE help\r\n", {"214 CHMOD UMASK HELP\r\n"}, "214 CHMOD UMASK HELP\r\nftp> "},
    {"SiteNeedsArgumentAndUnknownS", "site\nsuni\n", "", {}, "ftp> ftp> "},
    {"QuiDoesNothing", "qui\n", "", {}, "ftp> "},
    {"EnterAloneAndOtherWords", "\nxyz\n1abc\n!\n", "", {}, "\r\nftp> \r\nftp> \r\nftp> \r\nftp> "},
    {"LeadingBlanksBeforeTheWord", "   pwd\n", "pwd\r\n", {"257 \"/\"\r\n"}, "257 \"/\"\r\nftp> "},
    // A line longer than 79 characters is refused whole: its tail never runs.
    {"LongLineIsRefusedWhole",
     "site " + std::string(74, 'x') + "del important.dat\npwd\n",
     "pwd\r\n",
     {"257 \"/\"\r\n"},
     "Line too long (more than 79 characters): nothing done \nftp> 257 \"/\"\r\nftp> "},
    // So is a line with a NUL byte, wherever it stands; the next line stays itself.
    {"LineWithANulByteIsRefusedWhole",
     std::string("pwd\0\nsys\ndele a\0b\n\0\n", 20),
     "SYST\r\n",
     {"215 UNIX Type: L8\r\n"},
     "Line holds a NUL byte: nothing done \nftp> 215 UNIX Type: L8\r\nftp> "
     "Line holds a NUL byte: nothing done \nftp> Line holds a NUL byte: nothing done \nftp> "},
    {"SeventyNineCharactersAndCrLfAreALine",
     "site " + std::string(74, 'x') + "\r\n",
     "SITE " + std::string(74, 'x') + "\r\n",
     {"200 ok\r\n"},
     "200 ok\r\nftp> "},
};

// The fixture holds nothing but the parameter, so each row is a test of its own with its own
// server and its own run of the program.
class InterpreterRow : public testing::TestWithParam<Row> {};

TEST_P(InterpreterRow, ServerGetsTheBytesAndTheConsoleShowsTheReplies) {
    const Row& row = GetParam();
    std::string addr = harness::next_loopback_address();
    // The program is given an address and no port, so the peer has to stand on 21, the standard
    // FTP control port.
    ScriptedPeer peer(addr, 21);
    script_login(peer);
    // Each command line is answered by the reply blocks that follow it.
    size_t reply = 0;
    std::string rest = row.sent;
    while (!rest.empty()) {
        // The count includes the CR LF: for "CWD pub\r\n" find gives 7 and end is 9. Each line in
        // sent must therefore end in CR LF; without it npos + 2 wraps round to 1 and the script
        // falls out of step.
        size_t end = rest.find("\r\n") + 2;
        // The script takes only a number of bytes here. What those bytes were is compared after
        // the run, against received().
        peer.receive(end);
        rest.erase(0, end);
        // A reply that begins a multi-line answer is followed by the rest of it.
        do {
            // A dash as the fourth character keeps the answer open. For
            // RefusalMultiLineIsReadToItsEnd the first command takes replies 0 ("550-") and 1
            // ("550 "), and the second command starts at 2. A row with too few replies makes at()
            // throw, which fails the test instead of reading past the vector.
            peer.send(row.replies.at(reply));
        } while (row.replies.at(reply)[3] == '-' && ++reply < row.replies.size());
        ++reply;
    }
    // This line is the quit that the final "bye" produces; it is not part of the row's sent.
    peer.receive_until("\r\n").send(kGoodbye);
    peer.start();
    auto r = harness::run_program(kTovarek, {addr}, "anonymous\n" + row.typed + "bye\n");
    // These are EXPECT checks, so all four are made even when one fails, and a mismatch shows the
    // server's view next to the console's.
    EXPECT_EQ(peer.failure(), "");
    // An exact match also proves silence: for a row with an empty sent, the server may see only
    // the login and the quit.
    EXPECT_EQ(peer.received(), kLoginSent + row.sent + "quit\r\n");
    EXPECT_EQ(r.out, direct_banner() + login_output() + row.shown + kGoodbye);
    EXPECT_EQ(r.status, 0);
}

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, InterpreterRow, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& p) { return std::string(p.param.name); });

// Here typed is everything after the user name, with no "bye" added, and sent is all that may
// reach the server after the login.
struct EndCase {
    const char* name;
    std::string typed;
    std::string sent;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class SessionEnd : public testing::TestWithParam<EndCase> {};

// A plain TEST is registered under SessionEnd and the parameterized ones under Words/SessionEnd,
// so the shared name does not mix two fixtures in one suite.
TEST(SessionEnd, MultiLineGoodbyeIsReadToItsEnd) {
    std::string addr = harness::next_loopback_address();
    ScriptedPeer peer(addr, 21);
    script_login(peer);
    // "221-" leaves the reply open until a line with "221 ". A program that left after the first
    // line would lose "221 See you" from its output.
    peer.receive_until("\r\n").send("221-Goodbye\r\n").send("221 See you\r\n").close();
    peer.start();
    auto r = harness::run_program(kTovarek, {addr}, "anonymous\nbye\n");
    EXPECT_EQ(r.out, direct_banner() + login_output() + "221-Goodbye\r\n221 See you\r\n");
    EXPECT_EQ(r.status, 0);
}

TEST_P(SessionEnd, SendsItsWordAndEndsWithTheCloseStatus) {
    std::string addr = harness::next_loopback_address();
    ScriptedPeer peer(addr, 21);
    script_login(peer);
    peer.receive_until("\r\n").send(kGoodbye).close();
    peer.start();
    // The session has to end through the case's own text or, when that is empty, through the end
    // of the input.
    auto r = harness::run_program(kTovarek, {addr}, "anonymous\n" + GetParam().typed);
    EXPECT_EQ(peer.received(), kLoginSent + GetParam().sent);
    EXPECT_EQ(r.out, direct_banner() + login_output() + kGoodbye);
    EXPECT_EQ(r.status, 0);
}

// bye sends a lower-case quit, while a word that begins with quit is itself sent in capitals, so
// "quitnow" becomes QUITNOW. In the Bye case a pwd follows, and its absence from sent shows that
// nothing is run after bye.
INSTANTIATE_TEST_SUITE_P(Words, SessionEnd,
                         testing::Values(EndCase{"Bye", "bye\npwd\n", "quit\r\n"},
                                         EndCase{"ByeUpperCase", "BYE\n", "quit\r\n"},
                                         EndCase{"Quit", "quit\n", "QUIT\r\n"},
                                         EndCase{"QuitTypedLonger", "quitnow\n", "QUITNOW\r\n"},
                                         EndCase{"EndOfInput", "", "quit\r\n"}),
                         [](const testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

// The local subcommands run in a directory of the test's own.
class LocalCommands : public testing::Test {
  protected:
    // The directory sub.txt fits the mask *.txt and .hidden is a file, so a listing that let in
    // directories or hidden names would show it.
    void SetUp() override {
        harness::write_file(dir.file("a.txt"), "a");
        harness::write_file(dir.file("b"), "b");
        harness::write_file(dir.file("c.dat"), "c");
        harness::write_file(dir.file(".hidden"), "h");
        mkdir(dir.file("sub.txt").c_str(), 0755);
        // The script knows only the user name and the quit. A local command that sent something
        // would get the goodbye as its answer and fail the check on received().
        peer.send(kGreeting).receive_until("\r\n").send(kLoggedIn).receive_until("\r\n").send(kGoodbye);
        peer.start();
    }
    // Returns only what the typed commands printed, with login text and goodbye cut off. The peer
    // plays one session, so a test calls this once and puts all its commands in that call.
    std::string run(const std::string& typed) {
        auto r = harness::run_program(kTovarek, {addr}, "anonymous\n" + typed + "bye\n", 10000, dir.path());
        EXPECT_EQ(r.status, 0);
        std::string prefix = direct_banner() + login_output();
        EXPECT_EQ(r.out.substr(0, prefix.size()), prefix);
        EXPECT_EQ(r.out.substr(r.out.size() - kGoodbye.size()), kGoodbye);
        EXPECT_EQ(peer.received(), kLoginSent + "quit\r\n");
        // The checks above record a failure and go on. Output too short for both parts is returned
        // whole, because the unsigned subtraction below would wrap.
        if (r.out.size() < prefix.size() + kGoodbye.size()) return r.out;
        return r.out.substr(prefix.size(), r.out.size() - prefix.size() - kGoodbye.size());
    }
    harness::TempDir dir;
    std::string addr = harness::next_loopback_address();
    // Members are initialized in the order they are declared, so addr has to stand before the peer
    // that uses it.
    ScriptedPeer peer{addr, 21};
};

TEST_F(LocalCommands, LocalDirectoryListsPlainFilesOnly) {
    EXPECT_EQ(run("ldir\n"), "     a.txt\r\n     b\r\n     c.dat\r\n\r\nftp> ");
}

// The last mask matches nothing and still gives the empty line and the prompt. The first one fits
// sub.txt too, but only a.txt is listed.
TEST_F(LocalCommands, LocalDirectoryWithAMask) {
    EXPECT_EQ(run("ldir *.txt\nldir ?.dat\nldir none*\n"), "     a.txt\r\n\r\nftp>      c.dat\r\n\r\nftp> \r\nftp> ");
}

// Only the move to an absolute path is announced, and the lpwd after it confirms the move. The
// relative moves, the missing directory and lcd alone all give just an empty line and the prompt.
TEST_F(LocalCommands, PrintAndChangeLocalDirectory) {
    std::string sub = dir.file("sub.txt");
    EXPECT_EQ(run("lpwd\nlcd sub.txt\nlcd ..\nlcd " + sub + "\nlpwd\nlcd /no/such/dir\nlcd\n"),
              "current local directory: " + dir.path() + " \r\nftp> " + "\r\nftp> \r\nftp> " +
                  "lcd command successful \n\r\nftp> " + "current local directory: " + sub + " \r\nftp> " +
                  "\r\nftp> \r\nftp> ");
}

// The name is 71 characters with its slash, over the limit of 67, while the line is 75 and still
// accepted.
TEST_F(LocalCommands, TooLongLocalDirectoryIsRefused) {
    EXPECT_EQ(run("lcd /" + kLong70 + "\n"), std::string(kTooLong) + "\r\nftp> ");
}

}  // namespace
