// Transfers on a terminal: the progress meter on standard error, and Ctrl+C,
// which ends the data command (ABOR goes to the server, the replies that
// follow are shown) while the session goes on.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/ftp/transfer_session.h"
#include "tests/harness/servers.h"

using namespace ftptest;

namespace {

// tovarek on a terminal of its own, in a directory of the test's.
class OnTerminal {
  public:
    OnTerminal(const std::string& address, const std::string& directory) {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            if (chdir(directory.c_str()) != 0) _exit(126);
            execl(kTovarek.c_str(), kTovarek.c_str(), address.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~OnTerminal() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    void type(const std::string& keys) {
        EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Reads until the text has been shown (at most 10 s).
    bool shows(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (shown_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !read_some(100)) return false;
        }
        return true;
    }
    // The program's status once it has ended (at most 10 s), -1 otherwise.
    int status() {
        for (int round = 0; round < 500; ++round) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                ended_ = true;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            // Once the program has closed the terminal, reads end at once.
            if (!read_some(20)) usleep(20000);
        }
        return -1;
    }
    const std::string& shown() const { return shown_; }

  private:
    bool read_some(int ms) {
        pollfd fd = {master_, POLLIN, 0};
        if (poll(&fd, 1, ms) <= 0) return true;
        char buffer[4096];
        ssize_t got = read(master_, buffer, sizeof buffer);
        if (got <= 0) return false;
        shown_.append(buffer, static_cast<size_t>(got));
        return true;
    }
    pid_t pid_ = -1;
    int master_ = -1;
    bool ended_ = false;
    std::string shown_;
};

const std::string kAborted = "426 Connection closed; transfer aborted.\r\n";
const std::string kAborOk = "226 ABOR successful.\r\n";
const std::string kPwd = "257 \"/\" is the current directory\r\n";

// The terminal puts a CR before each LF (a reply's CR LF shows as CR CR LF).
std::string on_terminal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST(CtrlC, DuringAGetEndsTheGetAndTheSessionGoesOn) {
    DirectSession t;
    Stage::Party& data = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    t.ftp.receive_line()
        .send(kPortOk)
        .receive_line()
        .send(opening("big", 10000000))
        .receive_until("ABOR\r\n")
        .send(kAborted + kAborOk)
        .receive_line()
        .send(kPwd);
    play_bye(t.ftp);
    data.after(t.ftp, "RETR big\r\n").send(std::string(100000, 'x')).until_closed();
    ASSERT_TRUE(t.stage.start());
    OnTerminal term(t.addr, t.dir.path());
    ASSERT_TRUE(term.shows("enter user name: "));
    term.type("anonymous\n");
    ASSERT_TRUE(term.shows("ftp> "));
    term.type("get big\n");
    ASSERT_TRUE(term.shows("(10000000 bytes)."));
    // In the transfer itself, once the server has connected.
    for (int round = 0; round < 500 && !data.connected(); ++round) usleep(10000);
    ASSERT_TRUE(data.connected());
    term.type("\x03");
    ASSERT_TRUE(term.shows(on_terminal("Transfer interrupted: ")));
    ASSERT_TRUE(term.shows(on_terminal(kAborOk) + "ftp> ")) << term.shown();
    term.type("pwd\n");
    ASSERT_TRUE(term.shows(on_terminal(kPwd) + "ftp> "));
    term.type("bye\n");
    EXPECT_EQ(term.status(), 0);
    EXPECT_TRUE(t.stage.join(10000));
    EXPECT_EQ(t.stage.failures(), "");
    EXPECT_EQ(t.commands(), kLoginSent + "PORT\r\nRETR big\r\nABOR\r\npwd\r\nquit\r\n");
    // What came was kept beside the local name, which was never made, and
    // said; no report.
    std::string kept = harness::read_file(t.dir.file("big.part"));
    std::string where = kept.empty() ? ""
                                     : "Local file big.part holds the " + std::to_string(kept.size()) +
                                           " bytes received; big is unchanged \n";
    EXPECT_NE(term.shown().find(on_terminal("Transfer interrupted: " + std::to_string(kept.size()) +
                                            " bytes of big received \n" + where + kAborted + kAborOk)),
              std::string::npos)
        << term.shown();
    EXPECT_FALSE(std::filesystem::exists(t.dir.file("big")));
    EXPECT_EQ(term.shown().find("bytes transferred"), std::string::npos);
}

// A server that does not answer ABOR: a second Ctrl+C ends the wait for
// its replies and says how many are owed; they are shown when they come,
// here after the next command was sent, before its own reply.
TEST(CtrlC, SecondOneEndsTheWaitForTheReplies) {
    DirectSession t;
    Stage::Party& data = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    t.ftp.receive_line()
        .send(kPortOk)
        .receive_line()
        .send(opening("big", 10000000))
        .receive_until("ABOR\r\n")
        .receive_line()
        .send(kAborted + kAborOk + kPwd);
    play_bye(t.ftp);
    data.after(t.ftp, "RETR big\r\n").send(std::string(100000, 'x')).until_closed();
    ASSERT_TRUE(t.stage.start());
    OnTerminal term(t.addr, t.dir.path());
    ASSERT_TRUE(term.shows("enter user name: "));
    term.type("anonymous\n");
    ASSERT_TRUE(term.shows("ftp> "));
    term.type("get big\n");
    ASSERT_TRUE(term.shows("(10000000 bytes)."));
    for (int round = 0; round < 500 && !data.connected(); ++round) usleep(10000);
    ASSERT_TRUE(data.connected());
    term.type("\x03");
    ASSERT_TRUE(term.shows(on_terminal(" bytes of big received \n")));
    term.type("\x03");
    ASSERT_TRUE(term.shows(on_terminal("Stopped waiting for the server's replies (still owed: 2); they are shown when "
                                       "they come \n") +
                           "ftp> "))
        << term.shown();
    term.type("pwd\n");
    ASSERT_TRUE(term.shows(on_terminal(kAborted + kAborOk + kPwd) + "ftp> ")) << term.shown();
    term.type("bye\n");
    EXPECT_EQ(term.status(), 0);
    EXPECT_TRUE(t.stage.join(10000));
    EXPECT_EQ(t.stage.failures(), "");
    EXPECT_EQ(t.commands(), kLoginSent + "PORT\r\nRETR big\r\nABOR\r\npwd\r\nquit\r\n");
}

// An upload's data connection is reset, not closed in order: the server
// sees a failure, never the end of a whole file.
TEST(CtrlC, DuringAPutResetsTheDataConnection) {
    DirectSession t;
    harness::write_file(t.dir.file("up"), std::string(64 << 20, 'u'));
    Stage::Party& data = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    t.ftp.receive_line()
        .send(kPortOk)
        .receive_line()
        .send("150 Ok to send data.\r\n")
        .receive_until("ABOR\r\n")
        .send(kAborted + kAborOk)
        .receive_line()
        .send(kPwd);
    play_bye(t.ftp);
    // Takes a little and then stops reading, so that the send blocks.
    data.after(t.ftp, "STOR up\r\n").receive(1000).after(t.ftp, "ABOR\r\n").until_closed();
    ASSERT_TRUE(t.stage.start());
    OnTerminal term(t.addr, t.dir.path());
    ASSERT_TRUE(term.shows("enter user name: "));
    term.type("anonymous\n");
    ASSERT_TRUE(term.shows("ftp> "));
    term.type("put up\n");
    ASSERT_TRUE(term.shows("150 Ok to send data."));
    term.type("\x03");
    ASSERT_TRUE(term.shows(on_terminal(" bytes of up sent \n" + kAborted + kAborOk) + "ftp> ")) << term.shown();
    term.type("pwd\n");
    ASSERT_TRUE(term.shows(on_terminal(kPwd) + "ftp> "));
    term.type("bye\n");
    EXPECT_EQ(term.status(), 0);
    EXPECT_TRUE(t.stage.join(10000));
    EXPECT_EQ(t.commands(), kLoginSent + "PORT\r\nSTOR up\r\nABOR\r\npwd\r\nquit\r\n");
    EXPECT_LT(data.received().size(), 64u << 20);
}

// Ctrl+C during an upload to a server that keeps reading: every send may
// finish whole, and still the upload ends within a block. `chunk` bytes
// every `every_ms`: at a steady pace, or so slowly that each send waits.
struct PacedUpload {
    const char* typed;  // the command, for the local file "up"
    const char* sent;   // the transfer command it sends
    size_t chunk;
    int every_ms;
};

class CtrlCDuringUpload : public testing::TestWithParam<PacedUpload> {};

TEST_P(CtrlCDuringUpload, EndsItWithinABlockThoughTheServerReads) {
    const PacedUpload& c = GetParam();
    const size_t size = 64u << 20;  // far more than the upload reaches
    DirectSession t;
    harness::write_file(t.dir.file("up"), std::string(size, 'u'));
    Stage::Party& data = t.stage.dialing_port_of(t.ftp);
    play_login(t.ftp);
    t.ftp.receive_line()
        .send(kPortOk)
        .receive_line()
        .send("150 Ok to send data.\r\n")
        .receive_until("ABOR\r\n")
        .send(kAborted + kAborOk)
        .receive_line()
        .send(kPwd);
    play_bye(t.ftp);
    data.after(t.ftp, std::string(c.sent) + " up\r\n").receive_paced(c.chunk, c.every_ms, size);
    ASSERT_TRUE(t.stage.start());
    OnTerminal term(t.addr, t.dir.path());
    ASSERT_TRUE(term.shows("enter user name: "));
    term.type("anonymous\n");
    ASSERT_TRUE(term.shows("ftp> "));
    term.type(std::string(c.typed) + "\n");
    ASSERT_TRUE(term.shows("150 Ok to send data."));
    // Well into the upload, while the server still reads.
    for (int round = 0; round < 500 && data.received().size() < 256 * 1024; ++round) usleep(10000);
    size_t before = data.received().size();
    ASSERT_GE(before, 256u * 1024);
    term.type("\x03");
    ASSERT_TRUE(term.shows(on_terminal(" bytes of up sent \n" + kAborted + kAborOk) + "ftp> ")) << term.shown();
    term.type("pwd\n");
    ASSERT_TRUE(term.shows(on_terminal(kPwd) + "ftp> "));
    term.type("bye\n");
    EXPECT_EQ(term.status(), 0);
    EXPECT_TRUE(t.stage.join(10000));
    EXPECT_EQ(t.stage.failures(), "");
    EXPECT_EQ(t.commands(), kLoginSent + "PORT\r\n" + c.sent + " up\r\nABOR\r\npwd\r\nquit\r\n");
    // The count said is what went: the server got no more, and it is far
    // from the file's end (the socket buffers hold a few MiB at most).
    std::smatch said;
    ASSERT_TRUE(std::regex_search(term.shown(), said, std::regex("Transfer interrupted: ([0-9]+) bytes of up sent")));
    unsigned long long count = std::stoull(said[1]);
    EXPECT_GE(count, data.received().size());
    EXPECT_LT(count, before + (16u << 20));
    EXPECT_EQ(term.shown().find("bytes transferred"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Readers, CtrlCDuringUpload,
                         testing::Values(PacedUpload{"put up", "STOR", 64 * 1024, 20},
                                         PacedUpload{"append up", "APPE", 16 * 1024, 100},
                                         PacedUpload{"mput up", "STOR", 64 * 1024, 20}),
                         [](const testing::TestParamInfo<PacedUpload>& row) {
                             std::string command(row.param.typed);
                             return command.substr(0, command.find(' ')) + "_" + std::to_string(row.param.chunk) +
                                    "_every_" + std::to_string(row.param.every_ms) + "ms";
                         });

// The same with a real server that reads at its rate limit: the upload ends
// at Ctrl+C, not at the file's end, and the server keeps no more than was said.
TEST(CtrlC, DuringAPutToARateLimitedVsftpdEndsTheUpload) {
    if (!harness::Vsftpd::available()) GTEST_SKIP() << "vsftpd is not installed";
    harness::Vsftpd server(harness::next_loopback_address());
    server.add_setting("anon_max_rate=4000000");  // the whole file would take 16 s
    ASSERT_TRUE(server.start());
    harness::TempDir local;
    const size_t size = 64u << 20;
    harness::write_file(local.file("up.bin"), std::string(size, 'u'));
    const std::string remote = server.pub() + "/up.bin";
    OnTerminal term(server.address(), local.path());
    ASSERT_TRUE(term.shows("enter user name: "));
    term.type("anonymous\n");
    ASSERT_TRUE(term.shows("ftp> "));
    term.type("cd pub\n");
    ASSERT_TRUE(term.shows("250 Directory successfully changed."));
    term.type("put up.bin\n");
    ASSERT_TRUE(term.shows("150 Ok to send data."));
    for (int round = 0; round < 500; ++round) {
        std::error_code error;
        if (std::filesystem::file_size(remote, error) >= (1u << 20) && !error) break;
        usleep(10000);
    }
    term.type("\x03");
    ASSERT_TRUE(term.shows(on_terminal(" bytes of up.bin sent \n"))) << term.shown();
    ASSERT_TRUE(term.shows("ftp> ")) << term.shown();
    term.type("bye\n");
    ASSERT_TRUE(term.shows("221 Goodbye."));
    EXPECT_EQ(term.status(), 0);
    std::smatch said;
    ASSERT_TRUE(
        std::regex_search(term.shown(), said, std::regex("Transfer interrupted: ([0-9]+) bytes of up.bin sent")));
    unsigned long long count = std::stoull(said[1]);
    EXPECT_LT(count, size);
    EXPECT_LE(std::filesystem::file_size(remote), count);
    EXPECT_EQ(term.shown().find("226 Transfer complete."), std::string::npos) << term.shown();
    EXPECT_EQ(term.shown().find("bytes transferred"), std::string::npos);
}

// A get that lasts more than a second: plays the server, and gives the
// console as the program wrote it.
struct SlowGet {
    DirectSession t;
    const std::string head = std::string(100000, 'a'), tail = std::string(200000, 'b');
    SlowGet() {
        Stage::Party& data = t.stage.dialing_port_of(t.ftp);
        play_login(t.ftp);
        t.ftp.receive_line()
            .send(kPortOk)
            .receive_line()
            .send(opening("slow", head.size() + tail.size()))
            .after_closed(data)
            .send(kTransferComplete);
        play_bye(t.ftp);
        data.after(t.ftp, "RETR slow\r\n")
            .send(head)
            .pause(1200)
            .send(tail.substr(0, 50000))
            .pause(400)
            .send(tail.substr(50000))
            .end_sending()
            .until_closed();
    }
};

TEST(ProgressMeter, ShownOnATerminalAndErasedBeforeTheReport) {
    SlowGet g;
    ASSERT_TRUE(g.t.stage.start());
    OnTerminal term(g.t.addr, g.t.dir.path());
    ASSERT_TRUE(term.shows("enter user name: "));
    term.type("anonymous\nget slow\n");
    ASSERT_TRUE(term.shows(on_terminal(kTransferComplete) + "ftp> ")) << term.shown();
    term.type("bye\n");
    EXPECT_EQ(term.status(), 0) << term.shown();
    const std::string& shown = term.shown();
    // A line of the meter: the bytes so far, the percent of the size, the
    // rate and the time left.
    std::smatch meter;
    ASSERT_TRUE(std::regex_search(shown, meter,
                                  std::regex("\r\033\\[K +(1[0-9]{5}|2[0-9]{5}) bytes +[0-9]+% +[0-9]+\\.[0-9] MB/s +"
                                             "[0-9]+:[0-9]{2} left")))
        << shown;
    size_t report = shown.find("File slow - 300000 bytes transferred");
    ASSERT_NE(report, std::string::npos) << shown;
    EXPECT_LT(static_cast<size_t>(meter.position(0)), report);
    // Erased, and the report at the start of its line.
    EXPECT_EQ(shown.substr(report - 4, 4), "\r\033[K");
    EXPECT_EQ(harness::read_file(g.t.dir.file("slow")), g.head + g.tail);
}

TEST(ProgressMeter, NothingOnStandardErrorThroughAPipe) {
    SlowGet g;
    auto r = g.t.run("get slow\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(mask_reports(r.out),
              g.t.shown(kPortOk + opening("slow", 300000) + report("slow", 300000) + kTransferComplete + "ftp> "));
}

}  // namespace
