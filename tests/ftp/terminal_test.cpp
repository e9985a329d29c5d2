// On a terminal the passwords are not echoed.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/ftp/session.h"

using namespace ftptest;

namespace {

class Terminal {
  public:
    Terminal(const std::vector<std::string>& args) {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            std::vector<char*> argv{const_cast<char*>(kTovarek.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(kTovarek.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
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
    pid_t pid_ = -1;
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

}  // namespace
