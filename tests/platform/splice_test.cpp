// The splice path of get, below the client: what it moves, and the copy it
// falls back to where a file takes no splice.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/splice.h"
#include "tests/harness/harness.h"

namespace {

struct Fixture {
    int sockets[2] = {-1, -1};
    harness::TempDir dir;
    platform::SplicePipe pipe;
    Fixture() {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
        EXPECT_TRUE(platform::open_splice_pipe(&pipe));
    }
    ~Fixture() {
        for (int fd : {sockets[0], sockets[1], pipe.read_end, pipe.write_end}) {
            if (fd >= 0) close(fd);
        }
    }
};

TEST(Splice, MovesTheBytesIntoTheFileAndSeesTheEnd) {
    Fixture f;
    const std::string data = harness::pattern_bytes(70000, 5);
    ASSERT_EQ(write(f.sockets[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    shutdown(f.sockets[1], SHUT_WR);
    int file = open(f.dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char bounce[512];
    unsigned long total = 0, written = 0;
    platform::Spliced r = platform::Spliced::Moved;
    for (int round = 0; round < 1000 && r == platform::Spliced::Moved; ++round) {
        r = platform::splice_to_file(f.pipe, f.sockets[0], file, 1 << 20, bounce, sizeof bounce, &written);
        total += written;
    }
    close(file);
    EXPECT_EQ(r, platform::Spliced::Ended);
    EXPECT_EQ(total, data.size());
    EXPECT_TRUE(harness::read_file(f.dir.file("out")) == data);
}

// A file opened for appending refuses splice: the bytes already taken reach
// it by copy, and the caller is told to copy from then on.
TEST(Splice, AFileThatRefusesSpliceGetsTheBytesByCopy) {
    Fixture f;
    const std::string data = harness::pattern_bytes(3000, 6);
    ASSERT_EQ(write(f.sockets[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    harness::write_file(f.dir.file("out"), "head:");
    int file = open(f.dir.file("out").c_str(), O_WRONLY | O_APPEND);
    char bounce[512];
    unsigned long written = 0;
    EXPECT_EQ(platform::splice_to_file(f.pipe, f.sockets[0], file, 1 << 20, bounce, sizeof bounce, &written),
              platform::Spliced::Unsupported);
    close(file);
    EXPECT_EQ(written, data.size());
    EXPECT_TRUE(harness::read_file(f.dir.file("out")) == "head:" + data);
}

}  // namespace
