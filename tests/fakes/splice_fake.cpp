// The splice service of the fakes. Refusing (the default, as a system
// without the kernel pipe does), every transfer takes the copying path;
// accepting, the bytes move by the same receive and file write as the
// copying path does, in the blocks that the splicing caller asks for, so that
// its own handling of each result is exercised.
#include "platform/files.h"
#include "platform/net.h"
#include "platform/splice.h"
#include "tests/fakes/peer.h"

#include <vector>

namespace platform {
namespace {

bool accepting = false;
unsigned long moved = 0;
constexpr int kFakePipeEnd = 90;  // below the fake sockets' numbers

}  // namespace

void fake_splice_accepts(bool accepts) {
    accepting = accepts;
    moved = 0;
}

unsigned long fake_spliced_bytes() { return moved; }

bool open_splice_pipe(SplicePipe* pipe) {
    if (!accepting) return false;
    pipe->read_end = kFakePipeEnd;
    pipe->write_end = kFakePipeEnd + 1;
    return true;
}

Spliced splice_to_file(const SplicePipe& pipe, int socket, int file, unsigned long max, void*, unsigned long,
                       unsigned long* written) {
    *written = 0;
    if (!accepting || pipe.read_end != kFakePipeEnd) return Spliced::Unsupported;
    static std::vector<char> block;
    block.resize(max);
    long got = recv_bytes(socket, block.data(), max);
    if (got == kReceiveTimedOut) return Spliced::TimedOut;
    if (got == 0) return Spliced::Ended;
    if (got < 0) return Spliced::SocketFailed;
    // A file that takes fewer bytes than came is full: the kernel's splice
    // then fails on the rest.
    long put = write_file(file, block.data(), static_cast<unsigned long>(got));
    if (put > 0) *written = static_cast<unsigned long>(put);
    moved += *written;
    return put == got ? Spliced::Moved : Spliced::FileFailed;
}

}  // namespace platform
