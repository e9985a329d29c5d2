// Greeting and login against scripted servers.
#include <gtest/gtest.h>

#include "tests/ftp/session.h"

using namespace ftptest;
using harness::ProgramRun;
using harness::ScriptedPeer;

namespace {

// Plays the server's half of a login from a script and checks both what the client shows and the
// exact bytes it sends. A test first queues the replies on the peer, then starts it, and only then
// runs the client, so the port is open when the client connects. Input is given prompt by prompt
// through ProgramRun or all at once through run_program. The received bytes are compared after the
// client has ended, which also shows what it did not send.
struct LoginRun {
    // Must stay declared before peer, whose initializer reads it: members are initialized in the
    // order of declaration.
    std::string addr = harness::next_loopback_address();
    ScriptedPeer peer{addr, 21};
};

TEST(Greeting, MultiLineInOneBlockIsShownOnce) {
    LoginRun t;
    // Each receive_until takes one client line, so the replies stay tied to the commands: USER
    // brings kLoggedIn and the closing command brings kGoodbye.
    t.peer.send("220-Welcome\r\n220 Ready\r\n")
        .receive_until("\r\n")
        .send(kLoggedIn)
        .receive_until("\r\n")
        .send(kGoodbye);
    t.peer.start();
    ProgramRun run(kTovarek, {t.addr});
    ASSERT_TRUE(run.answer("enter user name: ", "anonymous\n"));
    ASSERT_TRUE(run.answer("ftp> ", "bye\n"));
    auto r = run.finish();
    EXPECT_EQ(r.out,
              direct_banner() + "220-Welcome\r\n220 Ready\r\nenter user name: " + kLoggedIn + "ftp> " + kGoodbye);
    // The typed "bye" goes out as "quit" in lower case. A typed "quit" goes out as "QUIT", as the
    // user and password test expects.
    EXPECT_EQ(t.peer.received(), "USER anonymous\r\nquit\r\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Greeting, MultiLineInTwoBlocksIsReadToItsEnd) {
    LoginRun t;
    // Sent apart; that the reader joins them at any cut is the cut tests' to show.
    t.peer.send("220-Welcome\r\n")
        .send("220 Ready\r\n")
        .receive_until("\r\n")
        .send(kLoggedIn)
        .receive_until("\r\n")
        .send(kGoodbye);
    t.peer.start();
    auto r = harness::run_program(kTovarek, {t.addr}, "anonymous\nbye\n");
    EXPECT_EQ(r.out,
              direct_banner() + "220-Welcome\r\n220 Ready\r\nenter user name: " + kLoggedIn + "ftp> " + kGoodbye);
    EXPECT_EQ(t.peer.received(), "USER anonymous\r\nquit\r\n");
}

TEST(Greeting, RefusalEndsTheDialogueWithoutAPrompt) {
    LoginRun t;
    t.peer.send("421 Too many users\r\n").close();
    t.peer.start();
    // A user name is waiting in the input, so the empty received text proves that the client
    // stopped because of the 421 and not for want of an answer.
    auto r = harness::run_program(kTovarek, {t.addr}, "anonymous\n");
    EXPECT_EQ(r.out, direct_banner() + "421 Too many users\r\n");
    EXPECT_EQ(t.peer.received(), "");
    EXPECT_EQ(r.status, 0);
}

TEST(Greeting, MultiLineRefusalIsReadToItsEnd) {
    LoginRun t;
    t.peer.send("421-Too many\r\n").send("421 users\r\n").close();
    t.peer.start();
    auto r = harness::run_program(kTovarek, {t.addr}, "");
    EXPECT_EQ(r.out, direct_banner() + "421-Too many\r\n421 users\r\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Login, UserAndPassword) {
    LoginRun t;
    t.peer.send(kGreeting)
        .receive_until("\r\n")
        .send("331 Password please\r\n")
        .receive_until("\r\n")
        .send(kLoggedIn)
        .receive_until("\r\n")
        .send(kGoodbye);
    t.peer.start();
    ProgramRun run(kTovarek, {t.addr});
    // Two words are typed, but only the first is sent: "bob smith" must arrive as "USER bob".
    ASSERT_TRUE(run.answer("enter user name: ", "bob smith\n"));
    ASSERT_TRUE(run.answer("enter password: ", "secret\n"));
    ASSERT_TRUE(run.answer("ftp> ", "quit\n"));
    auto r = run.finish();
    EXPECT_EQ(r.out, direct_banner() + kGreeting + "enter user name: 331 Password please\r\n" +
                         "enter password: " + kLoggedIn + "ftp> " + kGoodbye);
    EXPECT_EQ(t.peer.received(), "USER bob\r\nPASS secret\r\nQUIT\r\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Login, RefusedPasswordEndsWithoutQuit) {
    LoginRun t;
    t.peer.send(kGreeting)
        .receive_until("\r\n")
        .send("331 Password please\r\n")
        .receive_until("\r\n")
        .send("530 Login incorrect.\r\n");
    t.peer.start();
    // The third line, "bye", must stay unused: after the 530 there is no ftp> prompt to read it
    // and no quit reaches the server.
    auto r = harness::run_program(kTovarek, {t.addr}, "bob\nwrong\nbye\n");
    EXPECT_EQ(r.out, direct_banner() + kGreeting + "enter user name: 331 Password please\r\n" +
                         "enter password: 530 Login incorrect.\r\n");
    EXPECT_EQ(t.peer.received(), "USER bob\r\nPASS wrong\r\n");
    EXPECT_EQ(r.status, 0);
}

// The script ends with the reply to ACCT and waits for no further command. Although that reply is
// a successful login, the expected output stops right after it, with no ftp> prompt. The account
// answer is also cut to its first word, "acct1".
TEST(Login, AccountIsSentAndTheDialogueEndsEvenOn230) {
    LoginRun t;
    t.peer.send(kGreeting)
        .receive_until("\r\n")
        .send("331 Password please\r\n")
        .receive_until("\r\n")
        .send("332 Need account\r\n")
        .receive_until("\r\n")
        .send(kLoggedIn);
    t.peer.start();
    ProgramRun run(kTovarek, {t.addr});
    ASSERT_TRUE(run.answer("enter user name: ", "bob\n"));
    ASSERT_TRUE(run.answer("enter password: ", "pw\n"));
    ASSERT_TRUE(run.answer("enter account data: ", "acct1 more\n"));
    auto r = run.finish();
    EXPECT_EQ(r.out, direct_banner() + kGreeting + "enter user name: 331 Password please\r\n" +
                         "enter password: 332 Need account\r\nenter account data: " + kLoggedIn);
    EXPECT_EQ(t.peer.received(), "USER bob\r\nPASS pw\r\nACCT acct1\r\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Login, UserAloneLogsInAndEmptyAnswerSendsEmptyUser) {
    LoginRun t;
    t.peer.send(kGreeting).receive_until("\r\n").send(kLoggedIn).receive_until("\r\n").send(kGoodbye);
    t.peer.start();
    // The empty first line is a valid answer and still produces a USER command, with nothing after
    // the blank.
    auto r = harness::run_program(kTovarek, {t.addr}, "\nbye\n");
    EXPECT_EQ(r.out, direct_banner() + kGreeting + "enter user name: " + kLoggedIn + "ftp> " + kGoodbye);
    EXPECT_EQ(t.peer.received(), "USER \r\nquit\r\n");
}

// Only a line that begins with the code and a blank ends a reply: the code
// inside a line's text does not.
TEST(Login, TerminatorOnlyAtALineStartEndsTheReply) {
    LoginRun t;
    t.peer.send(kGreeting)
        .receive_until("\r\n")
        .send("230-see 230 rules\r\n")
        .send("230 Logged in.\r\n")
        .receive_until("\r\n")
        .send(kGoodbye);
    t.peer.start();
    auto r = harness::run_program(kTovarek, {t.addr}, "anonymous\nbye\n");
    EXPECT_EQ(r.out,
              direct_banner() + kGreeting + "enter user name: 230-see 230 rules\r\n230 Logged in.\r\nftp> " + kGoodbye);
    EXPECT_EQ(t.peer.received(), "USER anonymous\r\nquit\r\n");
}

TEST(Login, ServerClosingInAMultiLineReplyEndsTheReading) {
    LoginRun t;
    t.peer.send(kGreeting).receive_until("\r\n").send("331-Password\r\n").close();
    t.peer.start();
    auto r = harness::run_program(kTovarek, {t.addr}, "bob\n");
    // No password is asked for: the server has gone.
    EXPECT_EQ(r.out, direct_banner() + kGreeting +
                         "enter user name: 331-Password\r\nThe FTP server closed the control connection \n");
    EXPECT_EQ(r.status, 0);
}

// At a prompt other than ftp>, a line longer than 79 characters gives its
// first 79; the rest of it is dropped, never read as the next line.
TEST(Login, RestOfALongAnswerIsDropped) {
    LoginRun t;
    t.peer.send(kGreeting).receive_until("\r\n").send(kLoggedIn).receive_until("\r\n").send(kGoodbye);
    t.peer.start();
    // The 76 letters and three blanks fill the 79 characters exactly, so "pwd" begins at the 80th.
    // If the rest were kept, pwd would reach the server before quit. The name itself is cut
    // further, from 76 letters to 67.
    auto r = harness::run_program(kTovarek, {t.addr}, std::string(76, 'a') + "   pwd\nbye\n");
    EXPECT_EQ(t.peer.received(), "USER " + std::string(67, 'a') + "\r\nquit\r\n");
    EXPECT_EQ(r.out, direct_banner() + kGreeting + "enter user name: " + kLoggedIn + "ftp> " + kGoodbye);
}

TEST(Login, EndOfInputAtThePromptsGivesEmptyAnswers) {
    LoginRun t;
    t.peer.send(kGreeting)
        .receive_until("\r\n")
        .send("331 Password please\r\n")
        .receive_until("\r\n")
        .send("530 Login incorrect.\r\n");
    t.peer.start();
    // With no input at all, both prompts still send their commands with empty arguments. The 530
    // then ends the run, so the client does not go on asking.
    auto r = harness::run_program(kTovarek, {t.addr}, "");
    EXPECT_EQ(t.peer.received(), "USER \r\nPASS \r\n");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
