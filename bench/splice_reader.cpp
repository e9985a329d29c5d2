// The machine's limit for get: the least active-mode FTP reader that moves
// the data connection's bytes with splice, socket to a 1 MiB pipe to the
// file, so that they never enter the process.
// Usage: splice_reader SERVER_ADDRESS REMOTE_NAME LOCAL_FILE
#include <fcntl.h>
#include <unistd.h>

#include "bench_ftp.h"

int main(int argc, char** argv) {
    bench::tool_name = "splice_reader";
    if (argc != 4) bench::fail("usage: splice_reader SERVER_ADDRESS REMOTE_NAME LOCAL_FILE");
    int data = bench::open_transfer(argv[1], std::string("RETR ") + argv[2]);
    int file = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file < 0) bench::fail("cannot make the file");
    int ends[2];
    if (pipe(ends) != 0) bench::fail("no pipe");
    constexpr int kPipeSize = 1 << 20;
    fcntl(ends[1], F_SETPIPE_SZ, kPipeSize);

    for (;;) {
        ssize_t taken = splice(data, nullptr, ends[1], nullptr, kPipeSize, SPLICE_F_MOVE);
        if (taken < 0) bench::fail("splice from the socket failed");
        if (taken == 0) break;
        while (taken > 0) {
            ssize_t put = splice(ends[0], nullptr, file, nullptr, static_cast<size_t>(taken), SPLICE_F_MOVE);
            if (put <= 0) bench::fail("splice into the file failed");
            taken -= put;
        }
    }
    close(file);
    close(data);
    bench::finish_transfer();
    return 0;
}
