// quorlin against labsocks --control: the requests reach the lab server and
// take effect, and the server owns the queue and segment only while it runs.
// The names are fixed: these tests share quorlin_test's resource lock.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ipc.h"
#include "tests/ftp/session.h"
#include "tests/harness/harness.h"
#include "tests/harness/servers.h"

namespace {

constexpr char kQueueName[] = "\\QUEUES\\ZELKD";
constexpr char kSharedName[] = "\\SHAREMEM\\ZELKD\\CONFIG.DAT";
// The size the server gives its segment. The refusal texts expected below spell out the same 512,
// so they change together.
constexpr size_t kSegmentSize = 512;
const std::string kLockMessage =
    "labsocks: another labsocks takes control requests already (it holds /tmp/labsocks-zelkd.lock)\n";
// The blank before the line end is part of the text, which is compared exactly.
const std::string kNoServer = "Queue does NOT exist or zelkd is NOT started \n";
// Refused in the kit's form, and then in RFC 1929's.
const std::string kRefused =
    "The SOCKS server refused the kit's authentication form; trying RFC 1929's\n"
    "Socks V5 incorrect authentication negotiation \n";
// The request text ends in a blank because quorlin puts one after the first argument even when
// there is no second.
const std::string kLogEmptied = "control request \"-l \": log file emptied\n";

struct User {
    std::string name, password;
};
// kOld is in the file the server starts with; the other two are in files that a -c or -p request
// names.
const User kOld{"olduser", "oldpass"};
const User kNew{"newuser", "newpass"};
const User kProfile{"prouser", "propass"};

harness::RunResult quorlin(const std::vector<std::string>& args) { return harness::run_program(QUORLIN_PATH, args); }

// Opening does not create the queue, so asking leaves nothing behind. Any error counts as absent.
bool queue_exists() {
    IpcQueue queue = kIpcNoQueue;
    if (ipc_queue_open(kQueueName, &queue) != kIpcOk) return false;
    ipc_queue_close(queue);
    return true;
}

// Like queue_exists, with a short mapping of the segment in place of an open queue.
bool segment_exists() {
    IpcShared segment;
    if (ipc_shared_open(kSharedName, &segment) != kIpcOk) return false;
    ipc_shared_close(&segment);
    return true;
}

// A labsocks of its own; the log file lives in a private directory beside
// the credentials files that -c and -p may name.
class LabControl : public testing::Test {
  protected:
    void SetUp() override {
        // One NAME:PASSWORD line. The server gets this file only when a test calls start(true).
        harness::write_file(dir_.file("credentials"), kOld.name + ":" + kOld.password + "\n", 0600);
    }
    // A server still running at the end must stop with status 0 and nothing on its error output.
    // Tests that call stop() themselves leave server_ null and check the result on their own.
    void TearDown() override {
        if (server_ != nullptr) {
            harness::RunResult end = stop();
            EXPECT_EQ(end.status, 0);
            EXPECT_EQ(end.err, "");
        }
    }

    // The arguments always include --control; the credentials file is added only on request, and
    // without it the server refuses -c.
    std::vector<std::string> server_args(const std::string& address, bool user_password) {
        std::vector<std::string> args = {"--listen", address, "--log", log_path(), "--control"};
        if (user_password) {
            args.insert(args.end(), {"--auth", "userpass", "--credentials", dir_.file("credentials")});
        }
        return args;
    }

    // Returns true once the server says it is listening. The queue and the segment exist by then,
    // since the server makes them before it listens, so a test may post a request straight away.
    bool start(bool user_password = false) {
        server_ = std::make_unique<harness::ProgramRun>(LABSOCKS_PATH, server_args(address_, user_password));
        return server_->wait_for("labsocks: listening on " + address_ + ":1080");
    }

    // Needs a running server. server_ is reset so that TearDown does not stop it a second time and
    // a test can call start() again on the same address.
    harness::RunResult stop(int sig = SIGTERM) {
        server_->signal(sig);
        harness::RunResult end = server_->finish();
        server_.reset();
        return end;
    }

    std::string log_path() const { return dir_.file("lab.log"); }
    std::string log() const { return harness::read_file(log_path()); }

    // Waits (bounded) until the log holds `text` at or after `from`.
    bool wait_for_log(const std::string& text, size_t from = 0) const {
        // The deadline is what normally ends a failed wait: 1000 rounds of at least 10 ms each
        // would take 10 seconds, twice as long.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (int round = 0; round < 1000; ++round) {
            std::string now = log();
            // After -l the log can be shorter than `from`; that counts as not found yet.
            if (now.size() >= from && now.find(text, from) != std::string::npos) return true;
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Posts a request with quorlin, which says nothing, and waits for the
    // server's log line about it.
    void post(const std::vector<std::string>& args, const std::string& line) {
        // Measured before the request goes out, so that an equal line from an earlier request
        // cannot end the wait. Two cases of RefusedRequestsChangeNothing expect the same "unknown
        // request" line and depend on this.
        size_t from = log().size();
        harness::RunResult run = quorlin(args);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(wait_for_log(line, from)) << "no \"" << line << "\" in the log:\n" << log();
    }

    // Writes to the queue directly, past quorlin, so that a test can send lengths, offsets and
    // request numbers of its own choice. The text in the segment stays as it is.
    void post_element(const IpcQueueElement& element) {
        IpcQueue queue = kIpcNoQueue;
        ASSERT_EQ(ipc_queue_open(kQueueName, &queue), kIpcOk);
        // EXPECT and not ASSERT, so that the queue is closed even when the write fails.
        EXPECT_EQ(ipc_queue_write(queue, element, 0), kIpcOk);
        ipc_queue_close(queue);
    }

    // After -l the log holds exactly the line that says so.
    void expect_log_emptied() {
        ASSERT_TRUE(wait_for_log(kLogEmptied)) << log();
        std::string text = log();
        // A single line end means that the lines from before the request are gone.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        // Compares only the last part of the text, as long as the expected line; a shorter text is
        // compared whole.
        EXPECT_EQ(text.size() > kLogEmptied.size() ? text.substr(text.size() - kLogEmptied.size()) : text, kLogEmptied);
    }

    // Declared before server_ and so destroyed after it: the directory with the log outlasts the
    // server's object.
    harness::TempDir dir_;
    std::string address_ = harness::next_loopback_address();
    // Null while no server runs; stop() and TearDown go by that.
    std::unique_ptr<harness::ProgramRun> server_;
};

TEST_F(LabControl, ResetRequestEmptiesTheLog) {
    ASSERT_TRUE(start());
    // Makes sure that the log holds something before the request empties it.
    ASSERT_TRUE(wait_for_log("taking control requests")) << log();
    harness::RunResult run = quorlin({"-l"});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
    expect_log_emptied();
    EXPECT_EQ(log().find("listening on"), std::string::npos);
}

// ------------------------------------------------------------ credentials

class LabControlLogin : public LabControl {
  protected:
    // The skip returns before the base set-up, and the test body does not run. TearDown still
    // does, and finds server_ null.
    void SetUp() override {
        if (!harness::Vsftpd::available()) GTEST_SKIP() << "vsftpd is not installed";
        LabControl::SetUp();
        ASSERT_TRUE(ftp_.start());
    }

    // A tovarek login through the lab server to vsftpd: the whole console
    // text is checked, and the status.
    void expect_login(const User& user, bool accepted) {
        SCOPED_TRACE(user.name + (accepted ? " accepted" : " refused"));
        // The input answers each prompt in turn: Y for authentication, the name and password for
        // the lab server, then the FTP user and two commands. After a refusal the program ends
        // before it gets to the FTP part.
        harness::RunResult r =
            harness::run_program(ftptest::kTovarek, {ftp_.address(), address_},
                                 "y\n" + user.name + "\n" + user.password + "\nanonymous\npwd\nbye\n");
        // The prompts stand one behind the other, because the answers come from the prepared input
        // and do not appear in the output.
        std::string head = ftptest::socks_banner(address_) + "enter Y for userid/password authentication: " +
                           "enter zelkd user name: enter zelkd password : ";
        if (accepted) {
            // The greeting carries vsftpd's version number, so another version needs another text
            // here.
            EXPECT_EQ(r.out, head +
                                 "220 (vsFTPd 3.0.3)\r\n"
                                 "enter user name: 230 Login successful.\r\n"
                                 "ftp> 257 \"/\" is the current directory\r\n"
                                 "ftp> 221 Goodbye.\r\n");
            EXPECT_EQ(r.status, 0);
        } else {
            EXPECT_EQ(r.out, head + kRefused);
            EXPECT_EQ(r.status, 4);
        }
    }

    // On an address of its own, apart from the lab server's.
    harness::Vsftpd ftp_{harness::next_loopback_address()};
};

TEST_F(LabControlLogin, ConfigurationAndProfileRequestsChangeTheCredentials) {
    // Both files lie beside the starting credentials file, the only directory from which the
    // server accepts names, and have the same NAME:PASSWORD form.
    harness::write_file(dir_.file("new-credentials"), kNew.name + ":" + kNew.password + "\n", 0600);
    harness::write_file(dir_.file("lab.pro"), kProfile.name + ":" + kProfile.password + "\n", 0600);
    ASSERT_TRUE(start(true));
    expect_login(kOld, true);

    // Each step refuses the user that was accepted before it, which shows that the credentials are
    // replaced and not added to: kOld, kNew, kOld, kProfile, kOld. A request without a file name
    // goes back to the file given at the start.
    struct Step {
        std::vector<std::string> request;
        std::string line;
        User accepted, refused;
        bool move_log_first;  // -p reopens the log: its line lands in a new file
    } steps[] = {
        {{"-c", "new-credentials"},
         "control: credentials now from " + dir_.file("new-credentials") + "\n",
         kNew,
         kOld,
         false},
        {{"-c"}, "control: credentials now from " + dir_.file("credentials") + "\n", kOld, kNew, false},
        {{"-p", "lab.pro"},
         "control: settings restarted from profile " + dir_.file("lab.pro") + ", log file reopened\n",
         kProfile,
         kOld,
         true},
        {{"-p"},
         "control: settings restarted from profile " + dir_.file("credentials") + ", log file reopened\n",
         kOld,
         kProfile,
         false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.request[0] + (step.request.size() > 1 ? " " + step.request[1] : ""));
        if (step.move_log_first) {
            // The server's open file follows the rename, so without a reopen its next line would
            // land in lab.log.old. post() then looks for the line under the old path, where only a
            // reopened log can have it.
            ASSERT_EQ(std::rename(log_path().c_str(), dir_.file("lab.log.old").c_str()), 0);
        }
        post(step.request, step.line);
        expect_login(step.accepted, true);
        expect_login(step.refused, false);
    }
    // The line about the restart is not in the moved file either: the log was reopened before the
    // line was written.
    EXPECT_EQ(harness::read_file(dir_.file("lab.log.old")).find("settings restarted"), std::string::npos);
    EXPECT_EQ(log().find(kProfile.password), std::string::npos) << "a password is in the log";
}

// A request the server cannot follow is logged and leaves the credentials.
TEST_F(LabControlLogin, RefusedRequestsChangeNothing) {
    harness::write_file(dir_.file("new-credentials"), kNew.name + ":" + kNew.password + "\n", 0600);
    harness::write_file(dir_.file("broken"), "no colon here\n", 0600);
    ASSERT_TRUE(start(true));
    // Shared by the names that contain a path or are "..". They are refused by their form, with
    // another message than a plain name that cannot be read.
    const std::string not_plain = " is not a plain file name in the directory of the --credentials file\n";
    // An unknown request gives two log lines and post() waits for one, so -x is sent twice, once
    // for each line. The "?" needs its second argument, as alone it would only make quorlin show
    // its usage.
    struct Case {
        std::vector<std::string> request;
        std::string line;
    } cases[] = {
        {{"-c", "../credentials"}, "control: -c refused: \"../credentials\"" + not_plain},
        {{"-c", "/etc/passwd"}, "control: -c refused: \"/etc/passwd\"" + not_plain},
        {{"-p", ".."}, "control: -p refused: \"..\"" + not_plain},
        {{"-c", "missing"},
         "control: -c failed, the credentials in force stay: cannot read credentials file " + dir_.file("missing") +
             ": No such file or directory\n"},
        {{"-p", "broken"},
         "control: -p failed, the settings in force stay: credentials file " + dir_.file("broken") +
             " does not hold NAME:PASSWORD\n"},
        {{"-l", "now"}, "control: -l takes no argument, ignored\n"},
        {{"-x"}, "control request \"-x \"\n"},
        {{"-x"}, "control: unknown request, ignored\n"},
        {{"?", "zelkd.cfg"}, "control: unknown request, ignored\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        post(c.request, c.line);
    }
    expect_login(kOld, true);
    expect_login(kNew, false);
    // "-l now" is among the cases; the start-up line is still there because a refused -l does not
    // empty the log.
    EXPECT_NE(log().find("listening on"), std::string::npos) << "the log was emptied";
}

// ------------------------------------------------------------ the element

TEST_F(LabControl, ElementsOutsideTheSegmentAreRefused) {
    ASSERT_TRUE(start());
    // The first two cases miss the segment by one byte, at its end and just behind it. In the next
    // two, offset plus length wraps in 32 bits: 4294967294 + 4 becomes 2 and 4294967295 + 1
    // becomes 0, which would pass a check that simply added them.
    struct Case {
        IpcQueueElement element;
        std::string line;
    } cases[] = {
        {{1, 513, 0}, "control: element refused: 513 bytes at offset 0 lie outside the 512-byte segment\n"},
        {{1, 1, 512}, "control: element refused: 1 bytes at offset 512 lie outside the 512-byte segment\n"},
        {{1, 4, 4294967294u},
         "control: element refused: 4 bytes at offset 4294967294 lie outside the 512-byte segment\n"},
        {{1, 4294967295u, 1},
         "control: element refused: 4294967295 bytes at offset 1 lie outside the 512-byte segment\n"},
        {{2, 3, 0}, "control: element with request 2 refused, only request 1 is known\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        size_t from = log().size();
        post_element(c.element);
        EXPECT_TRUE(wait_for_log(c.line, from)) << log();
    }
    // Without --credentials there is no file to change to.
    post({"-c", "credentials"}, "control: -c refused: the server was not started with --credentials\n");

    // The last bytes of the segment are still a text the server takes.
    IpcShared segment;
    ASSERT_EQ(ipc_shared_open(kSharedName, &segment), kIpcOk);
    // ASSERT, because the copy below is placed by this size.
    ASSERT_EQ(segment.size, kSegmentSize);
    // Bytes 509 to 511, with no room for a zero behind them: the server has to take the text's end
    // from the element's length.
    std::memcpy(segment.base + kSegmentSize - 3, "-l ", 3);
    ipc_shared_close(&segment);
    post_element({1, 3, static_cast<uint32_t>(kSegmentSize - 3)});
    expect_log_emptied();
}

// ------------------------------------------------------------ lifetime

TEST_F(LabControl, QueueAndSegmentLiveAsLongAsTheServer) {
    // The second round starts on the same address, so it also shows that the first server gave up
    // its address and lock.
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ASSERT_TRUE(start());
        EXPECT_TRUE(queue_exists());
        EXPECT_TRUE(segment_exists());
        harness::RunResult end = stop(sig);
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(end.err, "");
        EXPECT_FALSE(queue_exists());
        EXPECT_FALSE(segment_exists());
        // With the queue gone, quorlin reports that no server is there instead of posting to
        // nobody.
        harness::RunResult run = quorlin({"-l"});
        EXPECT_EQ(run.out, kNoServer);
        EXPECT_EQ(run.status, 1);
    }

    // A start-up that fails after making them takes them away again.
    harness::ProgramRun holder(LABSOCKS_PATH, {"--listen", address_, "--log", dir_.file("holder.log")});
    ASSERT_TRUE(holder.wait_for("labsocks: listening on "));
    harness::RunResult failed = harness::run_program(LABSOCKS_PATH, server_args(address_, false));
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "labsocks: cannot listen on " + address_ + ":1080: Address already in use\n");
    EXPECT_FALSE(queue_exists());
    EXPECT_FALSE(segment_exists());
    // The holder is not in server_, so TearDown would not stop it.
    holder.signal(SIGTERM);
    EXPECT_EQ(holder.finish().status, 0);
}

TEST_F(LabControl, OneServerTakesControlRequestsAtATime) {
    ASSERT_TRUE(start());
    // It gets another address, so that only the lock can stop it and not a port in use.
    harness::RunResult second =
        harness::run_program(LABSOCKS_PATH, server_args(harness::next_loopback_address(), false));
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, kLockMessage);
    // The first one still has its queue and follows requests.
    EXPECT_EQ(quorlin({"-l"}).status, 0);
    expect_log_emptied();

    // A server that was killed leaves the objects behind; the next one
    // replaces them and ends with them.
    harness::RunResult killed = stop(SIGKILL);
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_TRUE(queue_exists());
    // The start succeeds, so the lock ended with the killed process, though its queue did not.
    ASSERT_TRUE(start());
    EXPECT_EQ(quorlin({"-l"}).status, 0);
    expect_log_emptied();
    // Stopped here and not in TearDown, because the objects are looked for afterwards.
    harness::RunResult end = stop();
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.err, "");
    EXPECT_FALSE(queue_exists());
    EXPECT_FALSE(segment_exists());
}

}  // namespace
