// On a terminal the passwords are not echoed.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
    Terminal(const std::vector<std::string>& args, Mode mode = Plain) {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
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
    int finish() {
        for (int round = 0; round < 100 && read_some(50);) ++round;
        int status = 0;
        for (int round = 0; round < 200; ++round) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            read_some(10);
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
    ASSERT_TRUE(term.wait_for("ftp> "));
    EXPECT_TRUE(term.echo_on());
    term.type("bye\r");
    ASSERT_TRUE(term.wait_for("221 Goodbye"));
    EXPECT_EQ(term.finish(), 0);
    EXPECT_EQ(peer.received(), "USER bob\r\nPASS s3cr3t\r\nquit\r\n");
    // The user name is echoed, the password is not, and the line ends (the
    // terminal turns every LF into CR LF).
    EXPECT_NE(term.screen().find("enter user name: bob\r\n"), std::string::npos) << term.screen();
    EXPECT_NE(term.screen().find("enter password: \r\n230 Logged in"), std::string::npos) << term.screen();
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
