// The least active-mode FTP sender: login, PORT, STOR, then the file on the
// data connection, either by sendfile (the whole file in one call, or in
// chunks of BYTES) or by a loop of one read and one write of BYTES each (the
// ceiling for a sender of that block size). It ends the data connection as
// tovarek does: its sending side first, then the close once the server has
// closed its own, so that nothing unread resets the connection.
// Usage: sendfile_sender sendfile|loop BYTES SERVER_ADDRESS LOCAL_FILE REMOTE_NAME
//        (sendfile 0: the whole file in one call)
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "bench_ftp.h"

int main(int argc, char** argv) {
    bench::tool_name = "sendfile_sender";
    if (argc != 6) bench::fail("usage: sendfile_sender sendfile|loop BYTES SERVER_ADDRESS LOCAL_FILE REMOTE_NAME");
    bool by_sendfile = std::strcmp(argv[1], "sendfile") == 0;
    if (!by_sendfile && std::strcmp(argv[1], "loop") != 0) bench::fail("the mode is sendfile or loop");
    size_t chunk = std::strtoull(argv[2], nullptr, 10);
    if (!by_sendfile && chunk == 0) bench::fail("a loop needs a block size");
    int file = open(argv[4], O_RDONLY);
    struct stat st;
    if (file < 0 || fstat(file, &st) != 0) bench::fail("cannot open the file");
    off_t size = st.st_size;
    int data = bench::open_transfer(argv[3], std::string("STOR ") + argv[5]);

    off_t sent = 0;
    if (by_sendfile) {
        while (sent < size) {
            size_t left = static_cast<size_t>(size - sent);
            ssize_t put = sendfile(data, file, &sent, chunk == 0 || chunk > left ? left : chunk);
            if (put <= 0) bench::fail("sendfile failed");
        }
    } else {
        std::vector<char> block(chunk);
        while (sent < size) {
            ssize_t got = read(file, block.data(), block.size());
            if (got <= 0) bench::fail("cannot read the file");
            for (ssize_t done = 0; done < got;) {
                ssize_t put = write(data, block.data() + done, static_cast<size_t>(got - done));
                if (put <= 0) bench::fail("send failed");
                done += put;
            }
            sent += got;
        }
    }
    close(file);
    shutdown(data, SHUT_WR);
    char rest[256];
    while (read(data, rest, sizeof rest) > 0) {
    }
    close(data);
    bench::finish_transfer();
    return 0;
}
