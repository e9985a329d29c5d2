// Failures of the client's own system calls during a get: no socket, a
// refused bind or listen, a failed accept, a local file that cannot grow.
// The test binary itself starts the client under the limits (see below).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/ftp/transfer_session.h"

namespace {

// Started as `ftp_tests --limited LIMIT... -- PROGRAM ARGS...`, the test
// binary becomes PROGRAM with these limits: nofile=N (at most N open
// files), fsize=N (files grow to N bytes at most; the write is then short,
// no signal), deny=bind or deny=listen (that call fails with EACCES).
__attribute__((constructor)) void become_limited_program(int argc, char** argv, char**) {
    if (argc < 4 || std::strcmp(argv[1], "--limited") != 0) return;
    // Only the console stays open, whatever the test runner passed down, so
    // that the descriptor counts below hold.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    int i = 2;
    std::vector<long> denied;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        rlim_t n = 0;
        if (std::sscanf(argv[i], "nofile=%lu", &n) == 1) {
            rlimit l{n, n};
            setrlimit(RLIMIT_NOFILE, &l);
        } else if (std::sscanf(argv[i], "fsize=%lu", &n) == 1) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit l{n, n};
            setrlimit(RLIMIT_FSIZE, &l);
        } else if (std::strcmp(argv[i], "deny=bind") == 0) {
            denied.push_back(__NR_bind);
        } else if (std::strcmp(argv[i], "deny=listen") == 0) {
            denied.push_back(__NR_listen);
        }
    }
    if (i + 1 >= argc) _exit(126);
    if (!denied.empty()) {
#if defined(__x86_64__)
        const unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
        const unsigned arch = AUDIT_ARCH_AARCH64;
#endif
        std::vector<sock_filter> f;
        f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        for (long nr : denied) {
            f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
            f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)));
        }
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        sock_fprog program{static_cast<unsigned short>(f.size()), f.data()};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            _exit(125);
        }
    }
    execv(argv[i + 1], argv + i + 1);
    _exit(127);
}

using namespace ftptest;

harness::RunResult run_limited(const std::vector<std::string>& limits, const std::vector<std::string>& args,
                               const std::string& input, const std::string& cwd = "") {
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::vector<std::string> argv = {"--limited"};
    argv.insert(argv.end(), limits.begin(), limits.end());
    argv.push_back("--");
    argv.push_back(kTovarek);
    argv.insert(argv.end(), args.begin(), args.end());
    return harness::run_program(self, argv, input, 10000, cwd);
}

struct Fault {
    const char* name;
    std::vector<std::string> limits;
    bool socks;
    std::string shown;  // what the get writes
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

// Three descriptors for the console and one for the control connection:
// with four the data connection's socket cannot be made.
const Fault kFaults[] = {
    {"NoListeningSocket", {"nofile=4"}, false, "Unable to open passive socket \n" + kPortFailed},
    {"NoSocketForTheBind", {"nofile=4"}, true, kPortFailed},
    {"BindRefused", {"deny=bind"}, false, "Failed to bind passive socket\n" + kPortFailed},
    {"ListenRefused", {"deny=listen"}, false, "Listen failed ...\n" + kPortFailed},
    {"BindAndListenRefused",
     {"deny=bind", "deny=listen"},
     false,
     "Failed to bind passive socket\nListen failed ...\n" + kPortFailed},
};

class SetUpFault : public testing::TestWithParam<Fault> {};

TEST_P(SetUpFault, IsReportedAndNoPortIsSent) {
    const Fault& f = GetParam();
    std::string addr = harness::next_loopback_address();
    Stage stage;
    Stage::Party& peer = stage.accepted_on(addr, f.socks ? 1080 : 21);
    if (f.socks) {
        play_socks_control(peer);
    } else {
        play_login(peer);
    }
    play_bye(peer);
    ASSERT_TRUE(stage.start());
    std::vector<std::string> args =
        f.socks ? std::vector<std::string>{"127.1.2.3", addr} : std::vector<std::string>{addr};
    auto r = run_limited(f.limits, args, std::string(f.socks ? "n\n" : "") + "anonymous\nget a.txt\nbye\n");
    EXPECT_TRUE(stage.join());
    EXPECT_EQ(stage.failures(), "");
    std::string banner = f.socks ? socks_banner(addr) + kAuthQuestion : direct_banner();
    EXPECT_EQ(r.out, banner + login_output() + f.shown + "ftp> " + kGoodbye);
    EXPECT_EQ(peer.received(), (f.socks ? kSocksControlSent : "") + kLoginSent + "quit\r\n");
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, SetUpFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault>& p) { return std::string(p.param.name); });

TEST(DataFault, FailedAcceptLeavesNoConnection) {
    std::string addr = harness::next_loopback_address();
    Stage stage;
    Stage::Party& ftp = stage.accepted_on(addr, 21);
    Stage::Party& data = stage.dialing_port_of(ftp);
    play_login(ftp);
    ftp.receive_line().send(kPortOk).receive_line();
    play_bye(ftp);
    data.after(ftp, "RETR ").until_closed();
    ASSERT_TRUE(stage.start());
    // The listening socket takes the fifth descriptor: accept has none left.
    auto r = run_limited({"nofile=5"}, {addr}, "anonymous\nget a.txt\nbye\n");
    EXPECT_TRUE(stage.join());
    EXPECT_EQ(stage.failures(), "");
    EXPECT_EQ(r.out, direct_banner() + login_output() + kPortOk + kNoConnection + "ftp> " + kGoodbye);
}

TEST(DataFault, ShortLocalWriteEndsTheTransferWithoutAReport) {
    std::string addr = harness::next_loopback_address();
    harness::TempDir dir;
    const std::string content = harness::pattern_bytes(750, 9);
    Stage stage;
    Stage::Party& ftp = stage.accepted_on(addr, 21);
    Stage::Party& data = stage.dialing_port_of(ftp);
    play_login(ftp);
    ftp.receive_line()
        .send(kPortOk)
        .receive_line()
        .send(opening("a.txt", 750))
        .after_closed(data)
        .send("426 Failure writing network stream.\r\n");
    play_bye(ftp);
    data.after(ftp, "RETR ").send(content).until_closed();
    ASSERT_TRUE(stage.start());
    auto r = run_limited({"fsize=500"}, {addr}, "anonymous\nget a.txt\nbye\n", dir.path());
    EXPECT_TRUE(stage.join());
    EXPECT_EQ(stage.failures(), "");
    EXPECT_EQ(r.out, direct_banner() + login_output() + kPortOk + opening("a.txt", 750) +
                         "Local file a.txt could not be written: transfer ended \n"
                         "Local file a.txt.part holds the 500 bytes received; a.txt is unchanged \n"
                         "426 Failure writing network stream.\r\nftp> " +
                         kGoodbye);
    EXPECT_EQ(harness::read_file(dir.file("a.txt.part")), content.substr(0, 500));
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.txt")));
}

// A get into a FIFO whose reader has gone: the write fails, that is said,
// and the session goes on, where SIGPIPE would end it (status 141).
TEST(DataFault, FifoWhoseReaderHasGoneEndsTheTransferNotTheSession) {
    std::string addr = harness::next_loopback_address();
    std::string signal_address = harness::next_loopback_address();
    harness::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string head = harness::pattern_bytes(1000, 5), tail = harness::pattern_bytes(1000, 6);
    const size_t size = head.size() + tail.size();
    const std::string failure = "426 Failure writing network stream.\r\n",
                      pwd = "257 \"/\" is the current directory\r\n";
    Stage stage;
    Stage::Party& ftp = stage.accepted_on(addr, 21);
    Stage::Party& data = stage.dialing_port_of(ftp);
    // Told by the reader that it has gone.
    Stage::Party& gone = stage.accepted_on(signal_address, 21);
    gone.receive_until("gone");
    play_login(ftp);
    ftp.receive_line()
        .send(kPortOk)
        .receive_line()
        .send(opening("big", size))
        .after_closed(data)
        .send(failure)
        .receive_line()
        .send(pwd);
    play_bye(ftp);
    // The rest of the file comes only once the reader has gone.
    data.after(ftp, "RETR ").send(head).after(gone, "gone").send(tail).end_sending().until_closed();
    ASSERT_TRUE(stage.start());
    std::atomic<bool> read_some{false};
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[1000];
        read_some = fd >= 0 && read(fd, buffer, sizeof buffer) > 0;
        if (fd >= 0) close(fd);
        poke(signal_address, 21, "gone");
    });
    auto r = harness::run_program(kTovarek, {addr}, "anonymous\nget big fifo\npwd\nbye\n", 10000, dir.path());
    // A reader still waiting for a writer is let go.
    int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (unblock >= 0) close(unblock);
    reader.join();
    EXPECT_TRUE(read_some);
    EXPECT_TRUE(stage.join());
    EXPECT_EQ(stage.failures(), "");
    EXPECT_EQ(r.out, direct_banner() + login_output() + kPortOk + opening("big", size) +
                         "Local file fifo could not be written: transfer ended \n" + failure + "ftp> " + pwd + "ftp> " +
                         kGoodbye);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.signal, 0);
}

}  // namespace
