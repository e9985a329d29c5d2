// The least active-mode FTP reader: login, PORT, RETR, then the data
// connection in 16 KiB blocks with one read and one write each. It is the
// ceiling for a client of that block size; tovarek is measured against it.
// Usage: ceiling_reader SERVER_ADDRESS REMOTE_NAME LOCAL_FILE
#include <fcntl.h>
#include <unistd.h>

#include "bench_ftp.h"

int main(int argc, char** argv) {
    bench::tool_name = "ceiling_reader";
    if (argc != 4) bench::fail("usage: ceiling_reader SERVER_ADDRESS REMOTE_NAME LOCAL_FILE");
    int data = bench::open_transfer(argv[1], std::string("RETR ") + argv[2]);
    int file = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file < 0) bench::fail("cannot make the file");

    static char block[16384];
    for (;;) {
        ssize_t got = read(data, block, sizeof block);
        if (got <= 0) break;
        if (write(file, block, static_cast<size_t>(got)) != got) bench::fail("short write");
    }
    close(file);
    close(data);
    bench::finish_transfer();
    return 0;
}
