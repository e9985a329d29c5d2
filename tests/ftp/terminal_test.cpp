// On a terminal the passwords are not echoed.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tests/ftp/session.h"

using namespace ftptest;

namespace {

class Terminal {
  public:
    // With a shell, the program runs as a job of its own in the foreground, as
    // a shell starts it: then Ctrl+Z stops it (a stop signal to the session
    // leader itself, in an orphaned group, would be dropped by the kernel).
    enum Mode { Plain, WithShell };
    // `modes`: the terminal's modes as the program finds them (the pty's
    // defaults when none are given).
    Terminal(const std::vector<std::string>& args, Mode mode = Plain, const termios* modes = nullptr) {
        pid_ = forkpty(&master_, nullptr, modes, nullptr);
        if (pid_ == 0) {
            if (mode == WithShell) {
                pid_t job = fork();
                if (job > 0) {
                    // The shell's part: wait for the job's end and pass its status on.
                    int status = 0;
                    while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
                    }
                    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
                }
                setpgid(0, 0);
                // Taken from the background: SIGTTOU would stop it.
                signal(SIGTTOU, SIG_IGN);
                tcsetpgrp(0, getpid());
                signal(SIGTTOU, SIG_DFL);
            }
            std::vector<char*> argv{const_cast<char*>(kTovarek.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(kTovarek.c_str(), argv.data());
            _exit(127);
        }
    }
    // The job is never killed by its number, which its end may have freed:
    // the end of the session leader hangs it up.
    ~Terminal() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    // The job in the terminal's foreground (the program, with a shell).
    pid_t foreground_job() {
        if (job_ <= 0) job_ = tcgetpgrp(master_);
        return job_;
    }
    // Waits (at most 5 s) until the job is stopped, or runs again.
    bool job_stopped(bool stopped) {
        for (int round = 0; round < 250; ++round) {
            if ((job_state() == 'T') == stopped) return true;
            read_some(20);
        }
        return false;
    }
    // Waits (at most 5 s) until the terminal's echo is as given.
    bool echo_becomes(bool on) {
        for (int round = 0; round < 250; ++round) {
            if (echo_on() == on) return true;
            read_some(20);
        }
        return false;
    }
    // Reads until the screen shows `text` (at most 5 s).
    bool wait_for(const std::string& text) {
        for (int round = 0; round < 100; ++round) {
            if (screen_.find(text, seen_) != std::string::npos) {
                seen_ = screen_.find(text, seen_) + text.size();
                return true;
            }
            if (!read_some(50)) continue;
        }
        return false;
    }
    void type(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }
    bool echo_on() {
        termios mode;
        return tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
    }
    termios modes() {
        termios mode{};
        EXPECT_EQ(tcgetattr(master_, &mode), 0);
        return mode;
    }
    // Waits (at most 5 s) until the modes differ from the given ones, or are
    // the same again.
    bool modes_become(const termios& other, bool same) {
        for (int round = 0; round < 250; ++round) {
            if (same_modes(modes(), other) == same) return true;
            read_some(20);
        }
        return false;
    }
    static bool same_modes(const termios& a, const termios& b) {
        return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
               std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
    }
    // Lines as the shell reads them: canonical input with its echo.
    bool as_the_shell_had_it() {
        termios mode;
        return tcgetattr(master_, &mode) == 0 && (mode.c_lflag & (ECHO | ICANON)) == (ECHO | ICANON);
    }
    int finish() {
        for (int round = 0; round < 100 && read_some(50);) ++round;
        int status = 0;
        for (int round = 0; round < 200; ++round) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            // A terminal that has hung up answers at once: wait all the same.
            if (!read_some(10)) poll(nullptr, 0, 10);
        }
        return -2;
    }
    const std::string& screen() const { return screen_; }

  private:
    bool read_some(int ms) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char buf[4096];
        ssize_t got = read(master_, buf, sizeof buf);
        if (got <= 0) return false;
        screen_.append(buf, static_cast<size_t>(got));
        return true;
    }
    char job_state() {
        std::ifstream stat("/proc/" + std::to_string(foreground_job()) + "/stat");
        std::string line;
        std::getline(stat, line);
        size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
    }
    pid_t pid_ = -1;
    pid_t job_ = -1;
    int master_ = -1;
    std::string screen_;
    size_t seen_ = 0;
};

TEST(Terminal, PasswordsAreNotEchoedAndEchoComesBack) {
    std::string addr = harness::next_loopback_address();
    harness::ScriptedPeer peer(addr, 21);
    peer.send(kGreeting)
        .receive_until("\r\n")
        .send("331 Password please\r\n")
        .receive_until("\r\n")
        .send(kLoggedIn)
        .receive_until("\r\n")
        .send(kGoodbye);
    peer.start();
    Terminal term({addr});
    ASSERT_TRUE(term.wait_for("enter user name: "));
    EXPECT_TRUE(term.echo_on());
    term.type("bob\r");
    ASSERT_TRUE(term.wait_for("enter password: "));
    EXPECT_FALSE(term.echo_on());
    term.type("s3cr3t\r");
    // The line editor of the command prompt has the echo off while it edits,
    // so the echo is looked for at the next prompt that is read plainly.
    ASSERT_TRUE(term.wait_for("ftp> "));
    ASSERT_TRUE(term.echo_becomes(false)) << "no line editor at the prompt";
    term.type("put\r");
    ASSERT_TRUE(term.wait_for("enter file name: "));
    EXPECT_TRUE(term.echo_on());
    term.type("no/such/file\r");
    ASSERT_TRUE(term.wait_for("Local file no/such/file could not be opened: nothing sent \r\nftp> "));
    // The password never went into the history: Up brings back put alone.
    ASSERT_TRUE(term.echo_becomes(false));
    term.type("\x1b[A\x1b[A\r");
    ASSERT_TRUE(term.wait_for("enter file name: "));
    term.type("no/such/file\r");
    ASSERT_TRUE(term.wait_for("nothing sent \r\nftp> "));
    term.type("bye\r");
    ASSERT_TRUE(term.wait_for("221 Goodbye"));
    EXPECT_EQ(term.finish(), 0);
    EXPECT_TRUE(term.as_the_shell_had_it());
    EXPECT_EQ(peer.received(), "USER bob\r\nPASS s3cr3t\r\nquit\r\n");
    // The user name is echoed, the password is not, and the line ends (the
    // terminal turns every LF into CR LF).
    EXPECT_NE(term.screen().find("enter user name: bob\r\n"), std::string::npos) << term.screen();
    EXPECT_NE(term.screen().find("enter password: \r\n230 Logged in"), std::string::npos) << term.screen();
    EXPECT_NE(term.screen().find("enter file name: no/such/file\r\n"), std::string::npos) << term.screen();
    EXPECT_EQ(term.screen().find("s3cr3t"), std::string::npos) << term.screen();
}

TEST(Terminal, SocksPasswordIsNotEchoed) {
    std::string socks = harness::next_loopback_address();
    harness::ScriptedPeer peer(socks, 1080);
    const std::string ok = std::string("\x05\x02", 2);
    const std::string accepted = std::string("\x01\x00", 2);
    const std::string connected = std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x15", 10);
    peer.receive(4).send(ok).receive(12).send(accepted).receive(10).send(connected).send("421 Busy\r\n").close();
    peer.start();
    Terminal term({"127.1.2.3", socks});
    ASSERT_TRUE(term.wait_for("enter Y for userid/password authentication: "));
    term.type("y\r");
    ASSERT_TRUE(term.wait_for("enter zelkd user name: "));
    term.type("bob\r");
    ASSERT_TRUE(term.wait_for("enter zelkd password : "));
    EXPECT_FALSE(term.echo_on());
    term.type("pa55wd\r");
    ASSERT_TRUE(term.wait_for("421 Busy"));
    EXPECT_EQ(term.finish(), 0);
    EXPECT_EQ(peer.received().substr(4, 12), std::string("\x05\x03", 2) + "bob" + "\x06" + "pa55wd");
    EXPECT_EQ(term.screen().find("pa55wd"), std::string::npos) << term.screen();
}

// The command prompt on a terminal edits its line and keeps a history; what
// reaches the server is the line as edited, by the same rules as a typed one.
struct EditedLine {
    std::string keys;          // typed at the prompt
    std::string sent;          // what reaches the server; empty when the line is refused
    std::string refusal = "";  // then shown, if not the long line's
};

struct EditedLines {
    const char* name;
    const char* term;  // the TERM the program runs with
    std::vector<EditedLine> lines;
    std::string redrawn = "";  // on the screen, when the editor redraws the line with its prompt
};

void PrintTo(const EditedLines& c, std::ostream* os) { *os << c.name; }

class CommandLineEditing : public testing::TestWithParam<EditedLines> {};

const std::string kLeft = "\x1b[D", kUp = "\x1b[A", kDown = "\x1b[B";
const std::string kRefused = "Line too long (more than 79 characters): nothing done \r\nftp> ";
const std::string kNulRefused = "Line holds a NUL byte: nothing done \r\nftp> ";

TEST_P(CommandLineEditing, ServerGetsTheEditedLines) {
    const EditedLines& c = GetParam();
    const std::string addr = harness::next_loopback_address();
    harness::ScriptedPeer peer(addr, 21);
    peer.send(kGreeting).receive_until("\r\n").send(kLoggedIn);
    std::string sent = "USER bob\r\n";
    int replies = 0;
    for (const EditedLine& line : c.lines) {
        if (line.sent.empty()) continue;
        peer.receive_until("\r\n").send("200 reply " + std::to_string(replies++) + "\r\n");
        sent += line.sent;
    }
    peer.receive_until("\r\n").send(kGoodbye);
    peer.start();
    const char* saved = getenv("TERM");
    const std::string previous = saved != nullptr ? saved : "";
    setenv("TERM", c.term, 1);
    Terminal term({addr});
    if (saved != nullptr) {
        setenv("TERM", previous.c_str(), 1);
    } else {
        unsetenv("TERM");
    }
    ASSERT_TRUE(term.wait_for("enter user name: "));
    term.type("bob\r");
    ASSERT_TRUE(term.wait_for("ftp> ")) << term.screen();
    replies = 0;
    for (const EditedLine& line : c.lines) {
        // Keys typed before the editor has the terminal would meet the
        // terminal's own line editing.
        ASSERT_TRUE(term.echo_becomes(false)) << "no line editor at the prompt";
        term.type(line.keys);
        // The reply, or the refusal, and then the next prompt.
        if (line.sent.empty()) {
            ASSERT_TRUE(term.wait_for(line.refusal.empty() ? kRefused : line.refusal)) << term.screen();
        } else {
            ASSERT_TRUE(term.wait_for("200 reply " + std::to_string(replies++))) << term.screen();
            ASSERT_TRUE(term.wait_for("ftp> ")) << term.screen();
        }
    }
    term.type("bye\r");
    ASSERT_TRUE(term.wait_for("221 Goodbye")) << term.screen();
    EXPECT_EQ(term.finish(), 0);
    EXPECT_EQ(peer.failure(), "");
    EXPECT_EQ(peer.received(), sent + "quit\r\n");
    EXPECT_TRUE(term.as_the_shell_had_it());
    if (!c.redrawn.empty()) {
        EXPECT_NE(term.screen().find(c.redrawn), std::string::npos) << term.screen();
    }
}

const std::string k80 = "pwd" + std::string(77, ' ');  // one character too many
const std::string k79 = "pwd" + std::string(76, ' ');

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineEditing,
    testing::Values(
        EditedLines{"ArrowsAndBackspace", "xterm", {{"pXd" + kLeft + "\x7f" + "w\r", "pwd\r\n"}}},
        // Without cursor controls the editor redraws the whole line, the program's prompt with it.
        EditedLines{"ArrowsOnADumbTerminal", "dumb", {{"pXd" + kLeft + "\x7f" + "w\r", "pwd\r\n"}}, "\rftp> pd"},
        EditedLines{"EmacsKeys", "xterm", {{"wd\x01p\x05 \x7f\r", "pwd\r\n"}}},
        EditedLines{"UpRecallsTheLastLine", "xterm", {{"pwd\r", "pwd\r\n"}, {kUp + "\r", "pwd\r\n"}}},
        EditedLines{"UpAndDownWalkTheHistory",
                    "xterm",
                    {{"pwd\r", "pwd\r\n"},
                     {"sys\r", "SYST\r\n"},
                     {kUp + kUp + "\r", "pwd\r\n"},
                     {kUp + kUp + kDown + "\r", "pwd\r\n"}}},
        // A recalled line can be edited before it is sent.
        EditedLines{
            "RecalledLineEdited", "xterm", {{"cd pub\r", "CWD pub\r\n"}, {kUp + "\x7f\x7f\x7fsrc\r", "CWD src\r\n"}}},
        // The limit of the plain prompt: 79 characters are a line, 80 are refused whole.
        EditedLines{"EightyCharactersRefused", "xterm", {{k80 + "\r", ""}, {k79 + "\r", "pwd\r\n"}}},
        // Bytes above 127 pass as typed, whatever the locale.
        EditedLines{"Utf8PassesByteForByte", "xterm", {{"site caf\xc3\xa9\r", "SITE caf\xc3\xa9\r\n"}}},
        // A NUL byte (Ctrl+@ after Ctrl+V, or pasted) refuses its line; the next is itself, and
        // the refused line is not in the history.
        EditedLines{"NulByteRefusesTheLine",
                    "xterm",
                    {{std::string("pwd\0\r", 5), "", kNulRefused},
                     {"sys\r", "SYST\r\n"},
                     {std::string("cd a\x16\0b\r", 8), "", kNulRefused},
                     {kUp + "\r", "SYST\r\n"}}}),
    [](const testing::TestParamInfo<EditedLines>& p) { return std::string(p.param.name); });

// Ctrl+Z and fg while a command line is edited: the shell gets its terminal
// back as it had it during the stop, and the half-typed line comes back.
TEST(Terminal, CommandPromptStopsAndContinuesWithItsLine) {
    const std::string addr = harness::next_loopback_address();
    harness::ScriptedPeer peer(addr, 21);
    peer.send(kGreeting).receive_until("\r\n").send(kLoggedIn).receive_until("\r\n").send("257 \"/\"\r\n");
    peer.receive_until("\r\n").send(kGoodbye);
    peer.start();
    Terminal term({addr}, Terminal::WithShell);
    ASSERT_TRUE(term.wait_for("enter user name: "));
    term.type("bob\r");
    ASSERT_TRUE(term.wait_for("ftp> "));
    ASSERT_TRUE(term.echo_becomes(false)) << "no line editor at the prompt";
    term.type("pw");
    ASSERT_TRUE(term.wait_for("pw"));
    ASSERT_GT(term.foreground_job(), 0);
    ASSERT_EQ(kill(term.foreground_job(), SIGTSTP), 0);
    ASSERT_TRUE(term.job_stopped(true)) << "Ctrl+Z did not stop the program";
    EXPECT_TRUE(term.as_the_shell_had_it());
    ASSERT_EQ(kill(term.foreground_job(), SIGCONT), 0);
    ASSERT_TRUE(term.job_stopped(false));
    ASSERT_TRUE(term.echo_becomes(false)) << "the editor did not take the terminal back after fg";
    term.type("d\r");
    ASSERT_TRUE(term.wait_for("257 \"/\"")) << term.screen();
    ASSERT_TRUE(term.wait_for("ftp> "));
    term.type("bye\r");
    ASSERT_TRUE(term.wait_for("221 Goodbye"));
    EXPECT_EQ(term.finish(), 0);
    EXPECT_EQ(peer.received(), "USER bob\r\npwd\r\nquit\r\n");
    EXPECT_TRUE(term.as_the_shell_had_it());
}

// Ctrl+C at the command prompt ends the program, as without the editor, and
// leaves the terminal as the shell had it.
TEST(Terminal, InterruptAtTheCommandPromptGivesTheTerminalBack) {
    const std::string addr = harness::next_loopback_address();
    harness::ScriptedPeer peer(addr, 21);
    peer.send(kGreeting).receive_until("\r\n").send(kLoggedIn);
    peer.start();
    Terminal term({addr});
    ASSERT_TRUE(term.wait_for("enter user name: "));
    term.type("bob\r");
    ASSERT_TRUE(term.wait_for("ftp> "));
    ASSERT_TRUE(term.echo_becomes(false)) << "no line editor at the prompt";
    term.type("pw\x03");
    EXPECT_EQ(term.finish(), -1) << "not ended by the signal";
    EXPECT_TRUE(term.as_the_shell_had_it());
    EXPECT_EQ(peer.received(), "USER bob\r\n");
}

// The terminal as the program found it, here raw, is what it leaves: the
// line editor's modes hold only while a line is edited (not at a plain
// prompt), during Ctrl+Z the shell has the found modes, and a signal that
// ends the program gives them back too.
enum class Ending { Bye, StopAndContinueThenBye, Terminated };

struct FoundTerminal {
    const char* name;
    Ending ending;
};

class RawTerminal : public testing::TestWithParam<FoundTerminal> {};

TEST_P(RawTerminal, ModesAfterTheEndAreTheFoundOnes) {
    const Ending ending = GetParam().ending;
    const std::string addr = harness::next_loopback_address();
    harness::ScriptedPeer peer(addr, 21);
    peer.send(kGreeting).receive_until("\r\n").send(kLoggedIn).receive_until("\r\n").send("257 \"/\"\r\n");
    if (ending != Ending::Terminated) peer.receive_until("\r\n").send(kGoodbye);
    peer.start();
    // The pty's own defaults, made raw.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    close(master);
    close(slave);
    cfmakeraw(&raw);
    Terminal term({addr}, ending == Ending::StopAndContinueThenBye ? Terminal::WithShell : Terminal::Plain, &raw);
    ASSERT_TRUE(term.wait_for("enter user name: "));
    const termios found = term.modes();
    ASSERT_TRUE(Terminal::same_modes(found, raw));
    // Raw: no line discipline turns the CR of Enter into LF for the plain prompts.
    term.type("bob\n");
    ASSERT_TRUE(term.wait_for("ftp> "));
    ASSERT_TRUE(term.modes_become(found, false)) << "no line editor at the prompt";
    term.type("put\r");
    ASSERT_TRUE(term.wait_for("enter file name: "));
    EXPECT_TRUE(term.modes_become(found, true)) << "the editor's modes outlived its line";
    term.type("no_file\n");
    // No output processing either: a LF stays a LF.
    ASSERT_TRUE(term.wait_for("nothing sent \nftp> ")) << term.screen();
    ASSERT_TRUE(term.modes_become(found, false));
    if (ending == Ending::StopAndContinueThenBye) {
        term.type("pw");
        ASSERT_TRUE(term.wait_for("pw"));
        ASSERT_GT(term.foreground_job(), 0);
        ASSERT_EQ(kill(term.foreground_job(), SIGTSTP), 0);
        ASSERT_TRUE(term.job_stopped(true)) << "Ctrl+Z did not stop the program";
        EXPECT_TRUE(Terminal::same_modes(term.modes(), found)) << "the shell is left with the editor's modes";
        ASSERT_EQ(kill(term.foreground_job(), SIGCONT), 0);
        ASSERT_TRUE(term.job_stopped(false));
        ASSERT_TRUE(term.modes_become(found, false)) << "the editor did not take the terminal back after fg";
        term.type("d\r");
    } else {
        term.type("pwd\r");
    }
    ASSERT_TRUE(term.wait_for("257 \"/\"")) << term.screen();
    ASSERT_TRUE(term.wait_for("ftp> "));
    ASSERT_TRUE(term.modes_become(found, false));
    if (ending == Ending::Terminated) {
        ASSERT_GT(term.foreground_job(), 0);
        ASSERT_EQ(kill(term.foreground_job(), SIGTERM), 0);
        EXPECT_EQ(term.finish(), -1) << "not ended by the signal";
    } else {
        term.type("bye\r");
        ASSERT_TRUE(term.wait_for("221 Goodbye"));
        EXPECT_EQ(term.finish(), 0);
        EXPECT_EQ(peer.received(), "USER bob\r\npwd\r\nquit\r\n");
    }
    const termios after = term.modes();
    EXPECT_TRUE(Terminal::same_modes(after, found))
        << std::hex << "iflag " << after.c_iflag << " (found " << found.c_iflag << "), oflag " << after.c_oflag << " ("
        << found.c_oflag << "), lflag " << after.c_lflag << " (" << found.c_lflag << ")";
}

INSTANTIATE_TEST_SUITE_P(Endings, RawTerminal,
                         testing::Values(FoundTerminal{"Bye", Ending::Bye},
                                         FoundTerminal{"StopAndContinueThenBye", Ending::StopAndContinueThenBye},
                                         FoundTerminal{"Terminated", Ending::Terminated}),
                         [](const testing::TestParamInfo<FoundTerminal>& p) { return std::string(p.param.name); });

// Standard input a terminal, standard output not: no editor, and the keys
// arrive as typed (Up is three bytes of a line that names no command).
TEST(Terminal, NoEditorWhenOutputIsNoTerminal) {
    const std::string addr = harness::next_loopback_address();
    harness::ScriptedPeer peer(addr, 21);
    peer.send(kGreeting).receive_until("\r\n").send(kLoggedIn).receive_until("\r\n").send("257 \"/\"\r\n");
    peer.receive_until("\r\n").send(kGoodbye);
    peer.start();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(kTovarek.c_str(), kTovarek.c_str(), addr.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // Typed ahead: the terminal holds each line until the program reads it.
    const std::string keys = "bob\rpwd\r" + kUp + "\rbye\r";
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    std::string output;
    char buffer[4096];
    for (int round = 0; round < 100; ++round) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0) break;
        output.append(buffer, static_cast<size_t>(got));
    }
    int status = 0;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(out[0]);
    close(master);
    EXPECT_EQ(peer.received(), "USER bob\r\npwd\r\nquit\r\n");
    // The Up line is an unknown word: the prompt after a line end.
    EXPECT_NE(output.find("257 \"/\"\r\nftp> \r\nftp> 221 Goodbye\r\n"), std::string::npos) << output;
}

// Ctrl+Z and fg while a hidden prompt waits: the shell gets its echo back
// during the stop, and the echo goes off again when the prompt resumes.
struct HiddenPrompt {
    const char* name;
    std::vector<std::string> args;     // the socks address is filled in for "{socks}"
    int port;                          // where the peer listens: 21 or 1080
    std::vector<std::string> answers;  // alternately: the prompt shown, what to type
    std::string prompt;                // the hidden one
    std::string before, after;         // the secret, typed in two parts around the stop
    std::string ending;                // shown once the secret was taken
};

void PrintTo(const HiddenPrompt& c, std::ostream* os) { *os << c.name; }

class StopAndContinue : public testing::TestWithParam<HiddenPrompt> {};

TEST_P(StopAndContinue, EchoStaysOffForTheRestOfTheSecret) {
    const HiddenPrompt& c = GetParam();
    const std::string addr = harness::next_loopback_address();
    harness::ScriptedPeer peer(addr, c.port);
    const std::string secret = c.before + c.after;
    std::string sent;
    if (c.port == 21) {
        peer.send(kGreeting)
            .receive_until("\r\n")
            .send("331 Password please\r\n")
            .receive_until("\r\n")
            .send(kLoggedIn)
            .receive_until("\r\n")
            .send(kGoodbye);
        sent = "USER bob\r\nPASS " + secret + "\r\nquit\r\n";
    } else {
        const std::string connected("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x15", 10);
        peer.receive(4)
            .send(std::string("\x05\x02", 2))
            .receive(6 + secret.size())
            .send(std::string("\x01\x00", 2))
            .receive(10)
            .send(connected)
            .send("421 Busy\r\n")
            .close();
        sent = std::string("\x05\x02\x02\x00\x05\x03", 6) + "bob" + static_cast<char>(secret.size()) + secret +
               std::string("\x05\x01\x00\x01\x7f\x01\x02\x03\x00\x15", 10);
    }
    peer.start();
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "{socks}" || a == "{ftp}" ? addr : a);
    Terminal term(args, Terminal::WithShell);
    for (size_t i = 0; i + 1 < c.answers.size(); i += 2) {
        ASSERT_TRUE(term.wait_for(c.answers[i])) << term.screen();
        term.type(c.answers[i + 1]);
    }
    ASSERT_TRUE(term.wait_for(c.prompt)) << term.screen();
    ASSERT_TRUE(term.echo_becomes(false));
    term.type(c.before);
    ASSERT_GT(term.foreground_job(), 0);
    ASSERT_EQ(kill(term.foreground_job(), SIGTSTP), 0);
    ASSERT_TRUE(term.job_stopped(true)) << "Ctrl+Z did not stop the program";
    EXPECT_TRUE(term.echo_on()) << "the shell is left without echo";
    ASSERT_EQ(kill(term.foreground_job(), SIGCONT), 0);
    ASSERT_TRUE(term.job_stopped(false));
    ASSERT_TRUE(term.echo_becomes(false)) << "the echo stayed on after fg";
    term.type(c.after + "\r");
    ASSERT_TRUE(term.wait_for(c.ending)) << term.screen();
    if (c.port == 21) term.type("bye\r");
    EXPECT_EQ(term.finish(), 0);
    EXPECT_EQ(peer.failure(), "");
    EXPECT_EQ(peer.received(), sent);
    EXPECT_EQ(term.screen().find(c.before), std::string::npos) << term.screen();
    EXPECT_EQ(term.screen().find(c.after), std::string::npos) << term.screen();
    EXPECT_TRUE(term.echo_on());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopAndContinue,
    testing::Values(
        HiddenPrompt{
            "FtpPassword", {"{ftp}"}, 21, {"enter user name: ", "bob\r"}, "enter password: ", "s3c", "r3t", "ftp> "},
        HiddenPrompt{"SocksPassword",
                     {"127.1.2.3", "{socks}"},
                     1080,
                     {"enter Y for userid/password authentication: ", "y\r", "enter zelkd user name: ", "bob\r"},
                     "enter zelkd password : ",
                     "pa5",
                     "5wd",
                     "421 Busy"}),
    [](const testing::TestParamInfo<HiddenPrompt>& p) { return std::string(p.param.name); });

}  // namespace
