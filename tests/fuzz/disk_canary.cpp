// Runs the FTP session of the fuzz build on its "get into /tmp" seed and
// checks that the file landed in the fake tree, while the disk's /tmp, the
// process's directory and /etc/passwd are as they were.
//   disk_canary SEED
// Status 1 when the disk was touched; a seed that no longer reaches the
// write only earns a note (tests/fuzz/make_seeds.py writes it again).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ftp/client_state.h"
#include "ftp/dialogue.h"
#include "platform/net.h"
#include "tests/fakes/files_fake.h"
#include "tests/fakes/fuzz_peer.h"

namespace {

constexpr char kCanary[] = "/tmp/sockskit-fuzz-canary.txt";

bool exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

struct Seen {
    off_t size = -1;
    struct timespec modified {};
};

Seen seen(const char* path) {
    Seen s;
    struct stat st;
    if (stat(path, &st) == 0) {
        s.size = st.st_size;
        s.modified = st.st_mtim;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SEED\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (seed.empty()) {
        std::fprintf(stderr, "disk canary: no seed in %s\n", argv[1]);
        return 2;
    }
    if (exists(kCanary)) {
        std::fprintf(stderr, "disk canary: %s exists before the run; remove it first\n", kCanary);
        return 1;
    }
    char before[4096], after[4096];
    if (getcwd(before, sizeof before) == nullptr) return 2;
    Seen passwd = seen("/etc/passwd");

    reset_ftp_state();
    platform::fake_net_begin(seed.data(), seed.size());
    ftp.control_socket = platform::tcp_socket();
    run_dialogue();

    int status = 0;
    if (exists(kCanary)) {
        std::fprintf(stderr, "disk canary: the fuzzed session wrote %s on the disk\n", kCanary);
        status = 1;
    }
    if (getcwd(after, sizeof after) == nullptr || std::string(before) != after) {
        std::fprintf(stderr, "disk canary: the fuzzed session changed the process's directory\n");
        status = 1;
    }
    Seen now = seen("/etc/passwd");
    if (now.size != passwd.size || now.modified.tv_sec != passwd.modified.tv_sec ||
        now.modified.tv_nsec != passwd.modified.tv_nsec) {
        std::fprintf(stderr, "disk canary: /etc/passwd changed during the fuzzed session\n");
        status = 1;
    }
    uint64_t size = 0;
    if (!platform::fake_file_exists(kCanary, &size) || size == 0) {
        std::fprintf(stderr,
                     "disk canary: note: the seed no longer reaches get's write; run tests/fuzz/make_seeds.py\n");
    } else if (status == 0) {
        std::fprintf(stderr, "disk canary: get wrote %s (%llu bytes) in the fake tree, nothing on the disk\n", kCanary,
                     static_cast<unsigned long long>(size));
    }
    return status;
}
