// quorlin against a reader that plays the server's side through the platform
// layer. The queue and segment names are fixed: these tests hold a CTest
// resource lock and remove both objects before and after every test.
#include <fcntl.h>
#include <mqueue.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ipc.h"
#include "tests/harness/harness.h"

namespace {

constexpr char kQueueName[] = "\\QUEUES\\ZELKD";
constexpr char kSharedName[] = "\\SHAREMEM\\ZELKD\\CONFIG.DAT";
// The names the two objects above have in POSIX, for tests that make one without the platform
// layer.
constexpr char kPosixQueue[] = "/ZELKD";
constexpr char kPosixShared[] = "/ZELKD.CONFIG.DAT";

// Compared exactly, with the blanks at the line ends and the empty line at the close.
const std::string kUsage =
    "quorlin requires a parameter:\n\n"
    " -c [zelkd.cfg] to change the socks server configuration\n"
    " -p [zelkd.pro] to restart zelkd from a profile in ETC \n"
    " -l             to reset the zelkd.log logging file  \n\n";

harness::RunResult run_quorlin(const std::vector<std::string>& args) {
    return harness::run_program(QUORLIN_PATH, args);
}

// Holds the server's ends of the queue and the segment. quorlin has ended by the time a test
// looks, so whatever it posted is already there to be read.
class QuorlinTest : public testing::Test {
  protected:
    void SetUp() override { remove_objects(); }
    void TearDown() override {
        if (reader_ != kIpcNoQueue) ipc_queue_close(reader_);
        // Also called when the test made no segment; segment_ is then still as constructed.
        ipc_shared_close(&segment_);
        remove_objects();
    }
    // The results are ignored, as either object may be absent.
    static void remove_objects() {
        ipc_queue_remove(kQueueName);
        ipc_shared_remove(kSharedName);
    }

    // A failed ASSERT in a helper ends the helper and not the test that called it.
    void start_queue(unsigned capacity = 4) { ASSERT_EQ(ipc_queue_create(kQueueName, capacity, &reader_), kIpcOk); }
    void start_segment(size_t size = 512) {
        // Lets a test call this twice: the old mapping is given up before segment_ is filled with
        // the new one.
        ipc_shared_close(&segment_);
        ASSERT_EQ(ipc_shared_create(kSharedName, size, &segment_), kIpcOk);
    }
    void start_server(size_t segment_size = 512, unsigned capacity = 4) {
        start_queue(capacity);
        start_segment(segment_size);
    }

    // The next element on the queue; false when none is there.
    bool next_element(IpcQueueElement* element, unsigned* priority) {
        return ipc_queue_read(reader_, 200, element, priority) == kIpcOk;
    }

    // One element pointing at `text`, its zero behind it in the segment.
    void expect_posted(const std::string& text) {
        IpcQueueElement element;
        // Not a value quorlin sends, so the check for 0 shows that the read has set it.
        unsigned priority = 99;
        ASSERT_TRUE(next_element(&element, &priority)) << "nothing posted";
        EXPECT_EQ(element.request, 1u);
        EXPECT_EQ(element.length, text.size());
        EXPECT_EQ(element.offset, 0u);
        EXPECT_EQ(priority, 0u);
        // Guards the next line, which reads the text and its zero: 13 bytes for the 12 characters
        // of "-c zelkd.cfg". The zero is not counted in the element's length.
        ASSERT_GT(segment_.size, text.size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(segment_.base), text.size() + 1), text + std::string(1, '\0'));
    }

    void expect_nothing_posted() {
        IpcQueueElement element;
        unsigned priority = 0;
        EXPECT_EQ(ipc_queue_read(reader_, 200, &element, &priority), kIpcTimeout)
            << "posted request " << element.request << " length " << element.length;
    }

    IpcQueue reader_ = kIpcNoQueue;
    IpcShared segment_;
};

// ------------------------------------------------------------ command line

struct CommandLineCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    std::vector<std::string> args;
    std::string out;
    int status;
    // When false, the queue must stay empty and the segment untouched, and `posted` is not used.
    bool posts;
    std::string posted;
};

// GoogleTest finds this through the type's namespace and shows the row's name in its messages
// instead of the raw bytes.
void PrintTo(const CommandLineCase& row, std::ostream* out) { *out << row.name; }

// With "-c " in front these give 31 characters, the longest request allowed, and 32, the first one
// refused.
const std::string k28(28, 'a');
const std::string k29(29, 'a');

// The request text is the first argument, a blank and the second argument. The blank is there even
// without a second, so 40 characters alone count as 41, and 255 after "-c" as 258. A first
// argument starting with ? or -? shows the usage only when it stands alone, and then its length
// does not matter: the longest here has 61 characters.
const CommandLineCase kCommandLines[] = {
    {"NoArgument", {}, kUsage, 0, false, ""},
    {"QuestionMark", {"?"}, kUsage, 0, false, ""},
    {"DashQuestionMark", {"-?x"}, kUsage, 0, false, ""},
    {"LongQuestionMark", {"?" + std::string(60, 'x')}, kUsage, 0, false, ""},
    {"QuestionMarkWithSecond", {"?", "zelkd.cfg"}, "", 0, true, "? zelkd.cfg"},
    {"DashQuestionMarkWithSecond", {"-?", "x"}, "", 0, true, "-? x"},
    {"ResetLog", {"-l"}, "", 0, true, "-l "},
    {"Configuration", {"-c", "zelkd.cfg"}, "", 0, true, "-c zelkd.cfg"},
    {"Profile", {"-p"}, "", 0, true, "-p "},
    {"UnknownRequest", {"-x", "y"}, "", 0, true, "-x y"},
    {"ThirdArgumentIgnored", {"-c", "zelkd.cfg", "extra"}, "", 0, true, "-c zelkd.cfg"},
    {"Exactly31", {"-c", k28}, "", 0, true, "-c " + k28},
    {"LongerThan31", {"-c", k29}, "Request text too long (32 characters, at most 31)\n", 1, false, ""},
    {"LongSecondArgument",
     {"-c", std::string(255, 'b')},
     "Request text too long (258 characters, at most 31)\n",
     1,
     false,
     ""},
    {"LongFirstArgument", {std::string(40, 'c')}, "Request text too long (41 characters, at most 31)\n", 1, false, ""},
    // Alone they only show; with a second argument they are the request text.
    {"Help", {"--help"}, kUsage, 0, false, ""},
    {"Version", {"--version"}, "quorlin (sockskit) " KIT_VERSION "\n", 0, false, ""},
    {"HelpWithSecond", {"--help", "zelkd.cfg"}, "", 0, true, "--help zelkd.cfg"},
    {"VersionWithSecond", {"--version", "x"}, "", 0, true, "--version x"},
};

class QuorlinCommandLine : public QuorlinTest, public testing::WithParamInterface<CommandLineCase> {};

TEST_P(QuorlinCommandLine, ShowsPostsOrRefuses) {
    const CommandLineCase& c = GetParam();
    // Started for the rows that post nothing too; without a server, a request sent by mistake
    // would go unseen.
    start_server();
    harness::RunResult run = run_quorlin(c.args);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, c.status);
    if (c.posts) {
        expect_posted(c.posted);
        expect_nothing_posted();  // exactly one element
    } else {
        expect_nothing_posted();
        // A new segment is all zeros and no request text starts with one, so the first byte is
        // enough to tell.
        EXPECT_EQ(segment_.base[0], 0) << "the segment was written";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, QuorlinCommandLine, testing::ValuesIn(kCommandLines),
                         [](const testing::TestParamInfo<CommandLineCase>& row) {
                             return std::string(row.param.name);
                         });

// ------------------------------------------------------------ the server's side

TEST_F(QuorlinTest, NoServer) {
    harness::RunResult run = run_quorlin({"-l"});
    EXPECT_EQ(run.out, "Queue does NOT exist or zelkd is NOT started \n");
    EXPECT_EQ(run.status, 1);

    // A segment without the queue is no server either: the queue comes first.
    start_segment();
    run = run_quorlin({"-l"});
    EXPECT_EQ(run.out, "Queue does NOT exist or zelkd is NOT started \n");
    EXPECT_EQ(run.status, 1);
    // quorlin gives up at the missing queue before it writes any text.
    EXPECT_EQ(segment_.base[0], 0);
}

TEST_F(QuorlinTest, QueueWithoutSegment) {
    start_queue();
    harness::RunResult run = run_quorlin({"-l"});
    EXPECT_EQ(run.out, "DosGetNamedSharedMem error: return code = 2\n");
    EXPECT_EQ(run.status, 1);
    // The segment is opened before anything goes on the queue, so a failure there leaves no
    // element pointing at a missing text.
    expect_nothing_posted();
}

TEST_F(QuorlinTest, EmptySegmentIsGeneralFailure) {
    // Made directly, under the POSIX name the mapping promises.
    start_queue();
    // Without a call to set its size the object stays at 0 bytes. It remains after the close until
    // TearDown removes it by name.
    int fd = shm_open(kPosixShared, O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    harness::RunResult run = run_quorlin({"-l"});
    EXPECT_EQ(run.out, "DosGetNamedSharedMem error: ERROR_GEN_FAILURE (RC=31)\n");
    EXPECT_EQ(run.status, 1);
    expect_nothing_posted();
}

TEST_F(QuorlinTest, FullQueue) {
    start_server(512, 2);
    IpcQueue writer = kIpcNoQueue;
    ASSERT_EQ(ipc_queue_open(kQueueName, &writer), kIpcOk);
    IpcQueueElement filler;
    // Differs from the request number 1 that quorlin sends, so the elements read below can be told
    // apart.
    filler.request = 7;
    ASSERT_EQ(ipc_queue_write(writer, filler, 0), kIpcOk);
    ASSERT_EQ(ipc_queue_write(writer, filler, 0), kIpcOk);
    ipc_queue_close(writer);

    // quorlin does not wait for room: it reports the full queue and ends.
    harness::RunResult run = run_quorlin({"-l"});
    EXPECT_EQ(run.out, "DosWriteQueue error: not enough memory (RC=334)\n");
    EXPECT_EQ(run.status, 1);
    IpcQueueElement element;
    unsigned priority = 0;
    // Both fillers are still there, and nothing was added behind them.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(next_element(&element, &priority));
        EXPECT_EQ(element.request, 7u);
    }
    expect_nothing_posted();
}

TEST_F(QuorlinTest, RequestMustFitTheSegment) {
    // "-c zelkd.cfg" needs 13 bytes with its zero.
    start_server(12);
    harness::RunResult run = run_quorlin({"-c", "zelkd.cfg"});
    EXPECT_EQ(run.out, "Request text does not fit the shared memory (needs 13 bytes, has 12)\n");
    EXPECT_EQ(run.status, 1);
    expect_nothing_posted();
    // The size is checked before the copy: not even a part of the text was written.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(segment_.base), 12), std::string(12, '\0'));

    // Only the segment is replaced and the queue stays. One byte more is exactly enough.
    start_segment(13);
    run = run_quorlin({"-c", "zelkd.cfg"});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
    expect_posted("-c zelkd.cfg");
}

TEST_F(QuorlinTest, TextStaysInTheSegmentAndIsOverwritten) {
    start_server();
    EXPECT_EQ(run_quorlin({"-c", "zelkd.cfg"}).status, 0);
    EXPECT_EQ(run_quorlin({"-l"}).status, 0);

    // A fresh mapping after both programs ended, as a server that looks later.
    IpcShared later;
    ASSERT_EQ(ipc_shared_open(kSharedName, &later), kIpcOk);
    ASSERT_EQ(later.size, 512u);
    // "-l " and its zero over the first four bytes of "-c zelkd.cfg".
    const std::string expected("-l \0elkd.cfg\0", 13);
    // `expected` is built with its length, 13, because it has a zero in the middle, where a plain
    // string would end.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(later.base), expected.size()), expected);
    ipc_shared_close(&later);

    // Two elements, both pointing at the one text.
    IpcQueueElement element;
    unsigned priority = 0;
    ASSERT_TRUE(next_element(&element, &priority));
    // The first element still gives 12 characters although the text is now "-l ": an element
    // carries only a length and an offset, so a server that reads late finds the newer text.
    EXPECT_EQ(element.length, 12u);
    EXPECT_EQ(element.offset, 0u);
    ASSERT_TRUE(next_element(&element, &priority));
    EXPECT_EQ(element.length, 3u);
    EXPECT_EQ(element.offset, 0u);
    expect_nothing_posted();
}

TEST_F(QuorlinTest, QueueWithoutAccess) {
    const std::string expected = "DosOpenQueue error: no access to the queue (RC=341)\n";
    if (geteuid() != 0) {
        // A queue of our own with mode 0 is closed to us.
        mq_attr attributes{};
        attributes.mq_maxmsg = 2;
        attributes.mq_msgsize = 12;
        // The mode does not apply to the call that creates the queue, only to later opens, so this
        // succeeds and quorlin's open fails.
        mqd_t queue = mq_open(kPosixQueue, O_RDONLY | O_CREAT | O_EXCL, 0, &attributes);
        ASSERT_NE(queue, static_cast<mqd_t>(-1));
        // Closing leaves the queue in place under its name; TearDown removes it.
        mq_close(queue);
        harness::RunResult run = run_quorlin({"-l"});
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.status, 1);
        return;
    }
    // Root passes every mode: run the program as nobody against root's queue
    // (created for its owner only).
    const std::string setpriv = "/usr/bin/setpriv";
    if (!harness::program_exists(setpriv)) GTEST_SKIP() << "no setpriv to drop root";
    const std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534", "--clear-groups", QUORLIN_PATH};
    // Without an argument quorlin shows its usage and ends with 0, which tells whether nobody can
    // run the program at all before the queue comes into play.
    harness::RunResult probe = harness::run_program(setpriv, as_nobody);
    if (probe.status != 0 || probe.out != kUsage)
        GTEST_SKIP() << "nobody cannot run " << QUORLIN_PATH << ": " << probe.err;
    start_server();
    std::vector<std::string> args = as_nobody;
    args.push_back("-l");
    harness::RunResult run = harness::run_program(setpriv, args);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 1);
    expect_nothing_posted();
}

// ------------------------------------------------------------ missing handles

struct ClosedHandles {
    const char* name;
    // The descriptors that are closed when the program starts.
    std::vector<int> closed;
    // False leaves out both the queue and the segment.
    bool server;
    std::string out;  // when handle 1 is there
    int status;
};

void PrintTo(const ClosedHandles& row, std::ostream* out) { *out << row.name; }

class QuorlinStartedWithout : public QuorlinTest, public testing::WithParamInterface<ClosedHandles> {};

// A missing handle is as /dev/null: the request is posted as usual (no
// message written into the queue or the segment), and the status is the usual one.
TEST_P(QuorlinStartedWithout, PostsAsUsual) {
    const ClosedHandles& c = GetParam();
    if (c.server) start_server();
    harness::ProgramRun program(QUORLIN_PATH, {"-c", "zelkd.cfg"}, {}, "", c.closed);
    harness::RunResult run = program.finish();
    // With handle 1 closed there is no output to capture, so the row's text is not expected.
    const bool shown = std::find(c.closed.begin(), c.closed.end(), 1) == c.closed.end();
    EXPECT_EQ(run.out, shown ? c.out : "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, c.status);
    if (c.server) {
        expect_posted("-c zelkd.cfg");
        expect_nothing_posted();
        // The 499 bytes are the 512 of the segment less the 13 of the text and its zero. A newly
        // opened object gets the lowest free descriptor, so with handle 1 closed a message could
        // end up in the queue or the segment; here it would show.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(segment_.base) + 13, 499), std::string(499, '\0'));
    }
}

// The last two rows have no server: the status is 1 whether or not the message can be shown.
const ClosedHandles kClosedHandles[] = {
    {"Input", {0}, true, "", 0},
    {"Output", {1}, true, "", 0},
    {"ErrorOutput", {2}, true, "", 0},
    {"AllThree", {0, 1, 2}, true, "", 0},
    {"NoServerAndNoOutput", {1}, false, "", 1},
    {"NoServerAndNoInput", {0}, false, "Queue does NOT exist or zelkd is NOT started \n", 1},
};

INSTANTIATE_TEST_SUITE_P(Table, QuorlinStartedWithout, testing::ValuesIn(kClosedHandles),
                         [](const testing::TestParamInfo<ClosedHandles>& row) { return std::string(row.param.name); });

}  // namespace
