// Whole sessions in-process over the scripted fakes, with the server's
// replies cut for certain: each reply in two pieces at every byte position,
// and every reply one byte per receive. Whatever the cut, the program must
// send the same bytes on every connection and show the same console text as
// when each reply comes whole; and that whole run is pinned to literal texts.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ftp/client_state.h"
#include "ftp/dialogue.h"
#include "platform/net.h"
#include "tests/fakes/files_fake.h"
#include "tests/fakes/script_peer.h"

namespace {

using platform::ScriptStep;
using Steps = std::vector<ScriptStep>;

Steps operator+(Steps a, const Steps& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr int kControl = 0;

Steps expect(int c, const std::string& text) { return {{ScriptStep::Expect, c, text}}; }
Steps deliver(int c, const std::string& text) { return {{ScriptStep::Deliver, c, text}}; }
Steps close(int c) { return {{ScriptStep::Close, c, ""}}; }
Steps connect() { return {{ScriptStep::Connect, 0, ""}}; }
Steps program_ended(int c) { return {{ScriptStep::ProgramEnded, c, ""}}; }
Steps stall(int c, const std::string& still_taken) { return {{ScriptStep::Stall, c, still_taken}}; }

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// ------------------------------------------------------------ the texts

const std::string kClosed = "The FTP server closed the control connection \n";
const std::string kNoConnection = "Can not build data connection \r\n";
const std::string kTimeOut = "interrupted --- time-out on select \r\n";
const std::string kGreeting = "220-Welcome\r\n220 Ready\r\n";
const std::string kPasswordPlease = "331 Password please\r\n";
const std::string kLoggedIn = "230 Logged in\r\n";
const std::string kPwdReply = "257 \"/home\" is the current directory\r\n";
const std::string kHelpReply = "214-The following commands are recognized.\r\n USER PASS PORT\r\n214 Help OK.\r\n";
const std::string kGoodbye = "221 Goodbye.\r\n";
const std::string kPortOk = "200 PORT command successful.\r\n";
const std::string kListingComes = "150 Here comes the directory listing.\r\n";
const std::string kListingSent = "226 Directory send OK.\r\n";
const std::string kOkToSend = "150 Ok to send data.\r\n";
const std::string kComplete = "226 Transfer complete.\r\n";
const std::string kRefusal = "550-No such\r\n550 file.\r\n";
const std::string kListing = "-rw-r--r--    1 0        0              16 Dec 22 04:41 g.txt\r\n";
const std::string kNames = "a.txt\r\nb.txt\r\n";
const std::string kRetrieved = "line 1\r\nline 2\r\n";
const std::string kOpening = "150 Opening BINARY mode data connection for g.txt (16 bytes).\r\n";
// readme.txt of the fake tree.
const std::string kReadme = "Files for the fuzzed session.\r\n";

const std::string kDirectPort = "PORT 127,0,0,1,4,1\r\n";
const std::string kSocksPort = "PORT 192,168,1,2,19,136\r\n";
const std::string kSocksGreeting = bytes({5, 1, 0});
const std::string kBindRequest = bytes({5, 2, 0, 1, 127, 1, 2, 3, 0, 21});
const std::string kFirstBindReply = bytes({5, 0, 0, 1, 192, 168, 1, 2, 0x13, 0x88});
const std::string kSecondBindReply = bytes({5, 0, 0, 1, 127, 1, 2, 3, 0x9c, 0x41});

std::string report(const std::string& name, size_t count) {
    return "File " + name + " - " + std::to_string(count) + " bytes transferred in 0.00 seconds (0.0 KB/sec)\n";
}

// ------------------------------------------------------------ the plays

Steps login() {
    return deliver(kControl, kGreeting) + expect(kControl, "USER anna\r\n") + deliver(kControl, kPasswordPlease) +
           expect(kControl, "PASS secret\r\n") + deliver(kControl, kLoggedIn);
}
const std::vector<std::string> kLoginTyped = {"anna\n", "secret\n"};
const std::string kLoginShown =
    kGreeting + "enter user name: " + kPasswordPlease + "enter password: " + kLoggedIn + "ftp> ";

Steps exchange(const std::string& command, const std::string& reply) {
    return expect(kControl, command) + deliver(kControl, reply);
}
Steps bye() { return exchange("quit\r\n", kGoodbye) + close(kControl); }

// The data connection `data` up to the transfer command: the PORT line
// answered (and in SOCKS mode, before it, the BIND connection negotiated).
Steps data_setup(bool socks, int data, const std::string& port_reply, const std::string& command) {
    Steps bind;
    if (socks) {
        bind = expect(data, kSocksGreeting) + deliver(data, bytes({5, 0})) + expect(data, kBindRequest) +
               deliver(data, kFirstBindReply);
    }
    return bind + exchange(socks ? kSocksPort : kDirectPort, port_reply) + expect(kControl, command);
}

// The server's connection (direct) or the second BIND reply (SOCKS).
Steps data_opens(bool socks, int data) { return socks ? deliver(data, kSecondBindReply) : connect(); }

// dir or ls: the 150, the data to its end, the 226 once the program has
// read it all and closed its end. get alike; put: the file to the program's
// end of it, then the server's close and the 226.
Steps listing(bool socks, int data, const std::string& command, const std::string& bytes_listed) {
    return data_setup(socks, data, kPortOk, command) + deliver(kControl, kListingComes) + data_opens(socks, data) +
           deliver(data, bytes_listed) + close(data) + program_ended(data) + deliver(kControl, kListingSent);
}

Steps retrieval(bool socks, int data) {
    return data_setup(socks, data, kPortOk, "RETR g.txt\r\n") + deliver(kControl, kOpening) + data_opens(socks, data) +
           deliver(data, kRetrieved) + close(data) + program_ended(data) + deliver(kControl, kComplete);
}

Steps sending(bool socks, int data) {
    return data_setup(socks, data, kPortOk, "STOR readme.txt\r\n") + deliver(kControl, kOkToSend) +
           data_opens(socks, data) + expect(data, kReadme) + program_ended(data) + close(data) +
           deliver(kControl, kComplete);
}

std::string bind_sent(const std::string& uploaded = "") { return kSocksGreeting + kBindRequest + uploaded; }

// ------------------------------------------------------------ the cases

struct Session {
    Session(std::string name_, bool socks_, std::vector<std::string> typed_, Steps steps_, std::string shown_,
            std::vector<std::string> sent_, std::string file_ = "", std::string contents_ = "",
            std::string absent_ = "", int interrupts_ = 0)
        : name(std::move(name_)),
          socks(socks_),
          typed(std::move(typed_)),
          steps(std::move(steps_)),
          shown(std::move(shown_)),
          sent(std::move(sent_)),
          file(std::move(file_)),
          contents(std::move(contents_)),
          absent(std::move(absent_)),
          interrupts(interrupts_) {}
    std::string name;
    bool socks;
    std::vector<std::string> typed;
    Steps steps;
    std::string shown;              // the console, whole replies
    std::vector<std::string> sent;  // per connection, whole replies
    std::string file, contents;     // a file of the fake tree after the run
    std::string absent;             // a file that must not be there after the run
    int interrupts;                 // Ctrl+C in the get, and again while its replies are awaited (AbortPeer)
    bool spliced = false;           // a get's bytes go into the file by splice, not by copy
};

void PrintTo(const Session& s, std::ostream* os) { *os << s.name; }

std::vector<std::string> typed(std::vector<std::string> lines) {
    std::vector<std::string> all = kLoginTyped;
    all.insert(all.end(), lines.begin(), lines.end());
    return all;
}

// Greeting, login, pwd, help, each data command, bye.
Session whole_session(bool socks) {
    Steps steps = login() + exchange("pwd\r\n", kPwdReply) + exchange("HELP\r\n", kHelpReply) +
                  listing(socks, 1, "LIST\r\n", kListing) + listing(socks, 2, "NLST\r\n", kNames) +
                  retrieval(socks, 3) + sending(socks, 4) + bye();
    std::string port = socks ? kSocksPort : kDirectPort;
    std::string control = "USER anna\r\nPASS secret\r\npwd\r\nHELP\r\n" + port + "LIST\r\n" + port + "NLST\r\n" + port +
                          "RETR g.txt\r\n" + port + "STOR readme.txt\r\nquit\r\n";
    std::vector<std::string> sent = {control, "", "", "", kReadme};
    if (socks) sent = {control, bind_sent(), bind_sent(), bind_sent(), bind_sent(kReadme)};
    return {socks ? "SocksSession" : "DirectSession",
            socks,
            typed({"pwd\n", "help\n", "dir\n", "ls\n", "get g.txt copy.txt\n", "put readme.txt\n", "bye\n"}),
            steps,
            kLoginShown + kPwdReply + "ftp> " + kHelpReply + "ftp> " + kPortOk + kListingComes + kListing +
                kListingSent + "ftp> " + kPortOk + kListingComes + kListingSent + "  a.txt \r\n  b.txt \r\n" +
                "\r\nftp> " + kPortOk + kOpening + report("g.txt", 16) + kComplete + "ftp> " + kPortOk + kOkToSend +
                kComplete + report("readme.txt", 31) + "ftp> " + kGoodbye,
            sent,
            "copy.txt",
            kRetrieved};
}

// The transfer command refused in a reply of two lines, then pwd: the
// session is still in step.
Session refusal(bool socks, const std::string& typed_line, const std::string& command, const std::string& prompt) {
    Steps steps = login() + data_setup(socks, 1, kPortOk, command + "\r\n") + deliver(kControl, kRefusal) +
                  exchange("pwd\r\n", kPwdReply) + bye();
    std::string control =
        "USER anna\r\nPASS secret\r\n" + (socks ? kSocksPort : kDirectPort) + command + "\r\npwd\r\nquit\r\n";
    std::string name = (socks ? "SocksRefused" : "DirectRefused") + command.substr(0, 4);
    return {name,
            socks,
            typed({typed_line, "pwd\n", "bye\n"}),
            steps,
            kLoginShown + kPortOk + kRefusal + (socks ? "" : kNoConnection) + prompt + kPwdReply + "ftp> " + kGoodbye,
            socks ? std::vector<std::string>{control, bind_sent()} : std::vector<std::string>{control},
            "",
            ""};
}

// A PORT reply of two lines.
Session multi_line_port(bool socks, bool get) {
    const std::string port_reply = "200-PORT\r\n200 accepted.\r\n";
    Steps transfer = get ? deliver(kControl, kOpening) + data_opens(socks, 1) + deliver(1, kRetrieved) + close(1) +
                               program_ended(1) + deliver(kControl, kComplete)
                         : deliver(kControl, kListingComes) + data_opens(socks, 1) + deliver(1, kListing) + close(1) +
                               program_ended(1) + deliver(kControl, kListingSent);
    std::string command = get ? "RETR g.txt\r\n" : "LIST\r\n";
    Steps steps =
        login() + data_setup(socks, 1, port_reply, command) + transfer + exchange("pwd\r\n", kPwdReply) + bye();
    std::string control =
        "USER anna\r\nPASS secret\r\n" + (socks ? kSocksPort : kDirectPort) + command + "pwd\r\nquit\r\n";
    std::string shown = get ? kOpening + report("g.txt", 16) + kComplete : kListingComes + kListing + kListingSent;
    return {std::string(socks ? "Socks" : "Direct") + (get ? "Get" : "Dir") + "WithAPortReplyOfTwoLines",
            socks,
            typed({get ? "get g.txt\n" : "dir\n", "pwd\n", "bye\n"}),
            steps,
            kLoginShown + port_reply + shown + "ftp> " + kPwdReply + "ftp> " + kGoodbye,
            {control, socks ? bind_sent() : ""},
            get ? "g.txt" : "",
            get ? kRetrieved : ""};
}

// The server closes the control connection where a reply is expected.
std::vector<Session> losses() {
    std::vector<Session> out;
    out.push_back({"LostInsideTheUserReply",
                   false,
                   {"anna\n", "secret\n", "pwd\n"},
                   deliver(kControl, kGreeting) + expect(kControl, "USER anna\r\n") +
                       deliver(kControl, "331-Password\r\n331 ple") + close(kControl),
                   kGreeting + "enter user name: 331-Password\r\n331 ple" + kClosed,
                   {"USER anna\r\n"},
                   "",
                   ""});
    out.push_back({"LostInsideThePwdReply",
                   false,
                   typed({"pwd\n", "pwd\n", "bye\n"}),
                   login() + expect(kControl, "pwd\r\n") + deliver(kControl, "257 \"/ho") + close(kControl),
                   kLoginShown + "257 \"/ho" + kClosed,
                   {"USER anna\r\nPASS secret\r\npwd\r\n"},
                   "",
                   ""});
    for (bool socks : {false, true}) {
        std::string mode = socks ? "Socks" : "Direct";
        std::string port = socks ? kSocksPort : kDirectPort;
        // The data has come, the 226 does not.
        out.push_back({"LostBeforeTheCompletionOf" + mode + "Get",
                       socks,
                       typed({"get g.txt\n", "pwd\n"}),
                       login() + data_setup(socks, 1, kPortOk, "RETR g.txt\r\n") + deliver(kControl, kOpening) +
                           data_opens(socks, 1) + deliver(1, kRetrieved) + close(1) + program_ended(1) +
                           close(kControl),
                       kLoginShown + kPortOk + kOpening + report("g.txt", 16) + kClosed,
                       {"USER anna\r\nPASS secret\r\n" + port + "RETR g.txt\r\n", socks ? bind_sent() : ""},
                       "g.txt",
                       kRetrieved});
        // The server goes in the middle of the data: no report.
        out.push_back({"LostInsideThe" + mode + "GetData",
                       socks,
                       typed({"get g.txt\n", "pwd\n"}),
                       login() + data_setup(socks, 1, kPortOk, "RETR g.txt\r\n") + deliver(kControl, kOpening) +
                           data_opens(socks, 1) + deliver(1, kRetrieved.substr(0, 6)) + close(1) + close(kControl),
                       kLoginShown + kPortOk + kOpening + "Data connection ended after 6 of 16 announced bytes \n" +
                           "Local file g.txt.part holds the 6 bytes received; g.txt is unchanged \n" + kClosed,
                       {"USER anna\r\nPASS secret\r\n" + port + "RETR g.txt\r\n", socks ? bind_sent() : ""},
                       "g.txt.part",
                       kRetrieved.substr(0, 6),
                       "g.txt"});
        // The server goes while the data connection is awaited.
        out.push_back({"LostBeforeThe" + mode + "ListingComes",
                       socks,
                       typed({"dir\n", "pwd\n"}),
                       login() + data_setup(socks, 1, kPortOk, "LIST\r\n") + close(kControl),
                       kLoginShown + kPortOk + (socks ? "" : kNoConnection) + kClosed,
                       {"USER anna\r\nPASS secret\r\n" + port + "LIST\r\n", socks ? bind_sent() : ""},
                       "",
                       ""});
        // The server goes while the listing is still coming.
        out.push_back({"LostInsideThe" + mode + "Listing",
                       socks,
                       typed({"dir\n", "pwd\n"}),
                       login() + data_setup(socks, 1, kPortOk, "LIST\r\n") + deliver(kControl, kListingComes) +
                           data_opens(socks, 1) + deliver(1, kListing) + close(kControl),
                       kLoginShown + kPortOk + kListingComes + kListing + kClosed,
                       {"USER anna\r\nPASS secret\r\n" + port + "LIST\r\n", socks ? bind_sent() : ""},
                       "",
                       ""});
    }
    return out;
}

// The server announces the listing and never connects: the wait's time-out,
// then pwd in step.
Session no_connection() {
    Steps steps = login() + data_setup(false, 1, kPortOk, "LIST\r\n") + deliver(kControl, kListingComes) +
                  exchange("pwd\r\n", kPwdReply) + bye();
    return {"DirectDirWithoutTheServersConnection",
            false,
            typed({"dir\n", "pwd\n", "bye\n"}),
            steps,
            kLoginShown + kPortOk + kListingComes + kTimeOut + kNoConnection + "ftp> " + kPwdReply + "ftp> " + kGoodbye,
            {"USER anna\r\nPASS secret\r\n" + kDirectPort + "LIST\r\npwd\r\nquit\r\n"},
            "",
            ""};
}

// The waits of the data commands, each ended by its 50 seconds (no time
// passes on the fakes: a wait that the script leaves silent is the whole
// wait), and then the session in step.
std::vector<Session> waits() {
    const std::string failure = "426 Failure reading network stream.\r\n";
    const std::string login_sent = "USER anna\r\nPASS secret\r\n";
    return {
        {"NoReplyToPort",
         false,
         typed({"get g.txt\n", "bye\n"}),
         login() + expect(kControl, kDirectPort) + bye(),
         kLoginShown + kTimeOut + "The PORT command was not successfull\r\n" + "ftp> " + kGoodbye,
         {login_sent + kDirectPort + "quit\r\n"},
         "",
         ""},
        {"NoConnectionAndNoReply",
         false,
         typed({"get g.txt\n", "bye\n"}),
         login() + data_setup(false, 1, kPortOk, "RETR g.txt\r\n") + bye(),
         kLoginShown + kPortOk + kTimeOut + kNoConnection + "ftp> " + kGoodbye,
         {login_sent + kDirectPort + "RETR g.txt\r\nquit\r\n"},
         "",
         ""},
        // The file is not made: nothing came.
        {"NoSecondBindReplyIsSaid",
         true,
         typed({"get g.txt\n", "bye\n"}),
         login() + data_setup(true, 1, kPortOk, "RETR g.txt\r\n") + deliver(kControl, kOpening) + program_ended(1) +
             deliver(kControl, kComplete) + bye(),
         kLoginShown + kPortOk + kOpening + "No second BIND reply within 50 seconds: transfer ended \n" + kComplete +
             "ftp> " + kGoodbye,
         {login_sent + kSocksPort + "RETR g.txt\r\nquit\r\n", bind_sent()},
         "g.txt",
         "<none>"},
        // A server that stops reading: what it took is said.
        {"StalledSendEndsThePut",
         false,
         typed({"put readme.txt\n", "bye\n"}),
         login() + data_setup(false, 1, kPortOk, "STOR readme.txt\r\n") + deliver(kControl, kOkToSend) + connect() +
             stall(1, kReadme.substr(0, 9)) + program_ended(1) + deliver(kControl, failure) + bye(),
         kLoginShown + kPortOk + kOkToSend +
             "Data connection stalled for 50 seconds after 9 of 31 bytes: transfer ended \n" + failure + "ftp> " +
             kGoodbye,
         {login_sent + kDirectPort + "STOR readme.txt\r\nquit\r\n", kReadme.substr(0, 9)},
         "",
         ""},
    };
}

// Multi-line replies to the plain exchanges, and their ends: a refused
// greeting, a goodbye of two lines, a PORT refusal of two lines.
std::vector<Session> multi_line_exchanges() {
    const std::string refused_port = "501-Bad\r\n501 address.\r\n";
    const std::string goodbye = "221-Goodbye\r\n221 See you\r\n";
    return {
        {"GreetingRefusedInTwoLines",
         false,
         {"anna\n"},
         deliver(kControl, "421-Too many\r\n421 users\r\n") + close(kControl),
         "421-Too many\r\n421 users\r\n",
         {""},
         "",
         ""},
        {"MultiLineRepliesToTheExchanges",
         false,
         typed({"cd pub\n", "cd nowhere\n", "mkdir new\n", "pwd\n", "bye\n"}),
         login() + exchange("CWD pub\r\n", "250-Welcome to pub\r\n250 OK.\r\n") +
             exchange("CWD nowhere\r\n", "550-No such\r\n550 directory.\r\n") +
             exchange("MKD new\r\n", "257-Made\r\n257 \"/new\" created\r\n") + exchange("pwd\r\n", kPwdReply) +
             exchange("quit\r\n", goodbye) + close(kControl),
         kLoginShown + "250-Welcome to pub\r\n250 OK.\r\nftp> 550-No such\r\n550 directory.\r\nftp> " +
             "257-Made\r\n257 \"/new\" created\r\nftp> " + kPwdReply + "ftp> " + goodbye,
         {"USER anna\r\nPASS secret\r\nCWD pub\r\nCWD nowhere\r\nMKD new\r\npwd\r\nquit\r\n"},
         "",
         ""},
        {"DirectGetWithAPortRefusalOfTwoLines",
         false,
         typed({"get g.txt\n", "pwd\n", "bye\n"}),
         login() + exchange(kDirectPort, refused_port) + exchange("pwd\r\n", kPwdReply) + bye(),
         kLoginShown + refused_port + "The PORT command was not successfull\r\nftp> " + kPwdReply + "ftp> " + kGoodbye,
         {"USER anna\r\nPASS secret\r\n" + kDirectPort + "pwd\r\nquit\r\n"},
         "",
         ""},
    };
}

// The 150 and the 226 in one receive, before the server's connection (as
// through a relay that lags): the listing still comes before the 226.
Session early_completion(bool socks) {
    Steps steps = login() + data_setup(socks, 1, kPortOk, "LIST\r\n") +
                  deliver(kControl, kListingComes + kListingSent) + data_opens(socks, 1) + deliver(1, kListing) +
                  close(1) + exchange("pwd\r\n", kPwdReply) + bye();
    std::string port = socks ? kSocksPort : kDirectPort;
    return {std::string(socks ? "Socks" : "Direct") + "DirWithThe226BeforeTheData",
            socks,
            typed({"dir\n", "pwd\n", "bye\n"}),
            steps,
            kLoginShown + kPortOk + kListingComes + kListing + kListingSent + "ftp> " + kPwdReply + "ftp> " + kGoodbye,
            {"USER anna\r\nPASS secret\r\n" + port + "LIST\r\npwd\r\nquit\r\n", socks ? bind_sent() : ""},
            "",
            ""};
}

// mdel: the names of an NLST, then a DELE for each, the second refused in
// two lines.
Session delete_files(bool socks) {
    Steps steps = login() + listing(socks, 1, "NLST *.txt\r\n", kNames) +
                  exchange("DELE a.txt\r\n", "250 Delete operation successful.\r\n") +
                  exchange("DELE b.txt\r\n", "550-Delete\r\n550 operation failed.\r\n") + bye();
    std::string port = socks ? kSocksPort : kDirectPort;
    return {std::string(socks ? "Socks" : "Direct") + "Mdel",
            socks,
            typed({"mdel *.txt\n", "bye\n"}),
            steps,
            kLoginShown + kPortOk + kListingComes + kListingSent +
                "250 Delete operation successful.\r\n550-Delete\r\n550 operation failed.\r\nftp> " + kGoodbye,
            {"USER anna\r\nPASS secret\r\n" + port + "NLST *.txt\r\nDELE a.txt\r\nDELE b.txt\r\nquit\r\n",
             socks ? bind_sent() : ""},
            "",
            ""};
}

// Replies that no command asked for, between two commands: one in the
// receive of pwd's reply, two more after it (one of two lines). They are
// shown before the next command is sent, and every reply after them is the
// right command's.
Session unsolicited_replies() {
    const std::string first = "200 Nobody asked.\r\n";
    const std::string more = "226-Nor for\r\n226 this.\r\n250 Nor this.\r\n";
    const std::string syst = "215 UNIX Type: L8\r\n";
    Steps steps = login() + expect(kControl, "pwd\r\n") + deliver(kControl, kPwdReply + first) +
                  deliver(kControl, more) + exchange("SYST\r\n", syst) + exchange("pwd\r\n", kPwdReply) + bye();
    return {"UnsolicitedRepliesBetweenCommands",
            false,
            typed({"pwd\n", "sys\n", "pwd\n", "bye\n"}),
            steps,
            kLoginShown + kPwdReply + "ftp> " + first + more + syst + "ftp> " + kPwdReply + "ftp> " + kGoodbye,
            {"USER anna\r\nPASS secret\r\npwd\r\nSYST\r\npwd\r\nquit\r\n"}};
}

// Ctrl+C in a get, and a server that answers ABOR only after the client's
// 50-second wait for its replies has passed (AbortPeer keeps the control
// connection silent from ABOR until the next line is typed): the replies
// come while the user is at the prompt, or only after the next command was
// sent. Either way they are shown before that command's own reply. With a
// second Ctrl+C during the wait, the wait ends at once and says so.
Session late_abort_replies(bool after_next_command, int interrupts) {
    const std::string aborted = "426 Transfer aborted.\r\n", abor_ok = "226 ABOR successful.\r\n";
    Steps answers = deliver(kControl, aborted) + deliver(kControl, abor_ok);
    Steps steps = login() + data_setup(false, 1, kPortOk, "RETR g.txt\r\n") + deliver(kControl, kOpening) + connect() +
                  deliver(1, "line 1\r\n") + expect(kControl, "ABOR\r\n") + program_ended(1) +
                  (after_next_command ? expect(kControl, "pwd\r\n") + answers + deliver(kControl, kPwdReply)
                                      : answers + exchange("pwd\r\n", kPwdReply)) +
                  bye();
    std::string wait_ended = interrupts > 1 ? "Stopped waiting for the server's replies (still owed: 2); "
                                              "they are shown when they come \n"
                                            : kTimeOut;
    return {std::string(interrupts > 1 ? "SecondCtrlC" : "AbortAnswered") +
                (after_next_command ? "AfterTheNextCommand" : "AtThePrompt"),
            false,
            typed({"get g.txt\n", "pwd\n", "bye\n"}),
            steps,
            kLoginShown + kPortOk + kOpening + "Transfer interrupted: 8 bytes of g.txt received \n" +
                "Local file g.txt.part holds the 8 bytes received; g.txt is unchanged \n" + wait_ended + "ftp> " +
                aborted + abor_ok + kPwdReply + "ftp> " + kGoodbye,
            {"USER anna\r\nPASS secret\r\n" + kDirectPort + "RETR g.txt\r\nABOR\r\npwd\r\nquit\r\n", ""},
            "g.txt.part",
            "line 1\r\n",
            "g.txt",
            interrupts};
}

std::vector<Session> sessions() {
    std::vector<Session> all = {whole_session(false), whole_session(true)};
    for (bool socks : {false, true}) {
        all.push_back(refusal(socks, "dir\n", "LIST", "ftp> "));
        all.push_back(refusal(socks, "ls\n", "NLST", "\r\nftp> "));
        all.push_back(refusal(socks, "put readme.txt\n", "STOR readme.txt", "ftp> "));
        all.push_back(refusal(socks, "get g.txt\n", "RETR g.txt", "ftp> "));
        all.push_back(multi_line_port(socks, false));
        all.push_back(multi_line_port(socks, true));
        all.push_back(early_completion(socks));
        all.push_back(delete_files(socks));
    }
    for (Session& s : multi_line_exchanges()) all.push_back(s);
    for (Session& s : losses()) all.push_back(s);
    for (Session& s : waits()) all.push_back(s);
    all.push_back(no_connection());
    all.push_back(unsolicited_replies());
    for (bool after_next_command : {false, true}) {
        for (int interrupts : {1, 2}) all.push_back(late_abort_replies(after_next_command, interrupts));
    }
    // Each session whose get writes a file once more by the other path into
    // the file: the same console, wire and file.
    size_t count = all.size();
    for (size_t i = 0; i < count; ++i) {
        bool gets = false;
        for (const std::string& line : all[i].typed) gets = gets || line.rfind("get ", 0) == 0;
        if (!gets || all[i].file.empty() || all[i].contents == "<none>") continue;
        Session spliced = all[i];
        spliced.name += "Spliced";
        spliced.spliced = true;
        all.push_back(spliced);
    }
    return all;
}

// ------------------------------------------------------------ the runner

struct Outcome {
    std::string shown;
    std::vector<std::string> sent;
    std::string failures;
    std::string contents;  // of the session's file, or "<none>"
    bool absent_found = false;
    unsigned long spliced;  // bytes that went into files by splice
};

// The user's Ctrl+C at the first receive on the data connection (1) after
// RETR, and a server whose replies to ABOR come after the client's wait
// for them: from ABOR on, every readiness wait finds nothing until the
// next console line is read. With two interrupts, Ctrl+C comes again in the
// first of those waits.
class AbortPeer : public platform::ScriptPeer {
  public:
    AbortPeer(Steps steps, std::vector<std::string> typed, int interrupts)
        : ScriptPeer(std::move(steps), std::move(typed)), interrupts_(interrupts) {}

    platform::Silence deliver(platform::Socket s, unsigned long max) override {
        if (retr_sent_ && interrupts_ > 0 && platform::fake_socket(s).connection == 1) {
            --interrupts_;
            std::raise(SIGINT);
        }
        return ScriptPeer::deliver(s, max);
    }
    long take(platform::Socket s, const void* bytes, unsigned long count) override {
        std::string text(static_cast<const char*>(bytes), count);
        if (text.rfind("RETR ", 0) == 0) retr_sent_ = true;
        if (text == "ABOR\r\n") silent_ = true;
        return ScriptPeer::take(s, bytes, count);
    }
    int wait(const platform::Socket* sockets, int count, bool* readable) override {
        if (!silent_) return ScriptPeer::wait(sockets, count, readable);
        if (interrupts_ > 0) {
            --interrupts_;
            std::raise(SIGINT);
            return -1;
        }
        return 0;
    }
    long console_line(char* buffer, unsigned long max) override {
        silent_ = false;
        return ScriptPeer::console_line(buffer, max);
    }

  private:
    int interrupts_;
    bool retr_sent_ = false;
    bool silent_ = false;
};

Outcome run(const Session& s, const Steps& steps) {
    reset_ftp_state();
    std::unique_ptr<platform::ScriptPeer> played = s.interrupts > 0
                                                       ? std::make_unique<AbortPeer>(steps, s.typed, s.interrupts)
                                                       : std::make_unique<platform::ScriptPeer>(steps, s.typed);
    platform::ScriptPeer& peer = *played;
    platform::fake_begin(&peer);
    platform::fake_splice_accepts(s.spliced);
    ftp.local_address = 0x0100007Fu;
    ftp.ftp_port = platform::to_network16(21);
    if (s.socks) {
        ftp.socks_mode = 'Y';
        ftp.socks.server_address = 0x0100007Fu;
        ftp.ftp_server_address = 0x0302017Fu;  // 127.1.2.3
    }
    ftp.control_socket = platform::tcp_socket();
    platform::connect_ipv4(ftp.control_socket, ftp.ftp_server_address, platform::to_host16(ftp.ftp_port));
    testing::internal::CaptureStdout();
    run_dialogue();
    std::fflush(stdout);
    Outcome o;
    o.shown = testing::internal::GetCapturedStdout();
    if (ftp.control_socket >= 0) platform::close_socket(ftp.control_socket);
    o.failures = peer.finish();
    for (size_t c = 0; c < s.sent.size(); ++c) o.sent.push_back(peer.sent(static_cast<int>(c)));
    o.contents = "<none>";
    if (!s.file.empty()) platform::fake_file_contents(s.file.c_str(), &o.contents);
    uint64_t size = 0;
    if (!s.absent.empty()) o.absent_found = platform::fake_file_exists(s.absent.c_str(), &size);
    o.spliced = platform::fake_spliced_bytes();
    return o;
}

// The steps with the control connection's deliveries cut as `cut` says.
template <typename Cut>
Steps cut_control(const Steps& steps, Cut cut) {
    Steps out;
    for (size_t i = 0; i < steps.size(); ++i) {
        const ScriptStep& step = steps[i];
        if (step.kind != ScriptStep::Deliver || step.connection != kControl) {
            out.push_back(step);
            continue;
        }
        for (const std::string& piece : cut(i, step.bytes)) out.push_back({ScriptStep::Deliver, kControl, piece});
    }
    return out;
}

// Differences from the whole run, or "".
std::string differences(const Outcome& whole, const Outcome& o) {
    std::string d;
    if (!o.failures.empty()) d += " script: " + o.failures + ";";
    if (o.shown != whole.shown) d += " console: " + o.shown + ";";
    for (size_t c = 0; c < o.sent.size(); ++c) {
        if (o.sent[c] != whole.sent[c]) d += " connection " + std::to_string(c) + " got: " + o.sent[c] + ";";
    }
    if (o.contents != whole.contents) d += " file: " + o.contents + ";";
    return d;
}

class Cuts : public testing::TestWithParam<Session> {};

TEST_P(Cuts, WholeRepliesGiveTheExpectedConsoleAndWire) {
    const Session& s = GetParam();
    Outcome o = run(s, s.steps);
    EXPECT_EQ(o.failures, "");
    EXPECT_EQ(o.shown, s.shown);
    EXPECT_EQ(o.sent, s.sent);
    if (!s.file.empty()) {
        EXPECT_EQ(o.contents, s.contents);
    }
    EXPECT_FALSE(o.absent_found) << s.absent;
    // The other path was taken indeed, and only where it was asked for.
    if (s.spliced) {
        EXPECT_GT(o.spliced, 0u);
    } else {
        EXPECT_EQ(o.spliced, 0u);
    }
}

TEST_P(Cuts, EveryReplyCutInTwoAtEveryByteReadsAsTheWhole) {
    const Session& s = GetParam();
    Outcome whole = run(s, s.steps);
    ASSERT_EQ(whole.failures, "");
    int runs = 0, wrong = 0;
    for (size_t step = 0; step < s.steps.size(); ++step) {
        const ScriptStep& cut_step = s.steps[step];
        if (cut_step.kind != ScriptStep::Deliver || cut_step.connection != kControl) continue;
        for (size_t at = 1; at < cut_step.bytes.size(); ++at) {
            Steps steps = cut_control(s.steps, [&](size_t i, const std::string& b) {
                if (i != step) return std::vector<std::string>{b};
                return std::vector<std::string>{b.substr(0, at), b.substr(at)};
            });
            std::string d = differences(whole, run(s, steps));
            ++runs;
            if (!d.empty() && ++wrong <= 3) {
                ADD_FAILURE() << "step " << step + 1 << " cut after byte " << at << ":" << d;
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << runs << " cuts";
    EXPECT_GT(runs, 0);
}

TEST_P(Cuts, EveryReplyOneBytePerReceiveReadsAsTheWhole) {
    const Session& s = GetParam();
    Outcome whole = run(s, s.steps);
    Steps steps = cut_control(s.steps, [](size_t, const std::string& b) {
        std::vector<std::string> bytes;
        for (char c : b) bytes.emplace_back(1, c);
        return bytes;
    });
    EXPECT_EQ(differences(whole, run(s, steps)), "");
}

INSTANTIATE_TEST_SUITE_P(Sessions, Cuts, testing::ValuesIn(sessions()),
                         [](const testing::TestParamInfo<Session>& p) { return p.param.name; });

}  // namespace
