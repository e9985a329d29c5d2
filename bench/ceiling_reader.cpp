// The least active-mode FTP reader: login, PORT, RETR, then the data
// connection in 16 KiB blocks with one read and one write each. It is the
// ceiling for a client of that block size; tovarek is measured against it.
// Usage: ceiling_reader SERVER_ADDRESS REMOTE_NAME LOCAL_FILE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int control = -1;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "ceiling_reader: %s\n", what);
    std::exit(1);
}

// One reply line; its code.
int reply() {
    std::string line;
    char c = 0;
    while (read(control, &c, 1) == 1) {
        line += c;
        if (c == '\n') {
            if (line.size() >= 4 && line[3] == '-') {  // a multi-line reply: read on
                line.clear();
                continue;
            }
            return std::atoi(line.c_str());
        }
    }
    fail("control connection ended");
}

int command(const std::string& text) {
    if (write(control, text.data(), text.size()) != static_cast<ssize_t>(text.size())) fail("send failed");
    return reply();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) fail("usage: ceiling_reader SERVER_ADDRESS REMOTE_NAME LOCAL_FILE");
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(21);
    if (inet_pton(AF_INET, argv[1], &server.sin_addr) != 1) fail("not an address");
    control = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(control, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) fail("cannot connect");
    if (reply() != 220 || command("USER anonymous\r\n") != 230 || command("TYPE I\r\n") != 200) fail("login failed");

    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(control, reinterpret_cast<sockaddr*>(&local), &length);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any);
    listen(listener, 1);
    length = sizeof any;
    getsockname(listener, reinterpret_cast<sockaddr*>(&any), &length);
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&local.sin_addr);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&any.sin_port);
    char port[64];
    std::snprintf(port, sizeof port, "PORT %u,%u,%u,%u,%u,%u\r\n", a[0], a[1], a[2], a[3], p[0], p[1]);
    if (command(port) != 200) fail("PORT refused");
    if (command(std::string("RETR ") + argv[2] + "\r\n") != 150) fail("RETR refused");
    int data = accept(listener, nullptr, nullptr);
    int file = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (data < 0 || file < 0) fail("no data connection or no file");

    static char block[16384];
    for (;;) {
        ssize_t got = read(data, block, sizeof block);
        if (got <= 0) break;
        if (write(file, block, static_cast<size_t>(got)) != got) fail("short write");
    }
    close(file);
    close(data);
    if (reply() != 226) fail("no 226");
    command("QUIT\r\n");
    return 0;
}
