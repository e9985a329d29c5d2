// The peer of fuzz_peer.h over FuzzedDataProvider (clang only). The order in
// which it takes numbers and bytes from the input is what
// tests/fuzz/make_seeds.py writes.
#include "tests/fakes/fuzz_peer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tests/fakes/peer.h"

namespace platform {
namespace {

// Each answer draws from one input, whole numbers from its end and byte strings from its start, so
// adding, dropping or moving a draw changes the meaning of all that follow. Once the input is used
// up the answers turn quiet: a receive ends, a send is taken whole, a wait times out and the
// console closes, which lets the program run to its end.
class FuzzPeer : public FakePeer {
  public:
    // With SOCKSKIT_FUZZ_CONSOLE set, the console's output is shown too: how
    // a seed is checked to play in step.
    FuzzPeer(const uint8_t* data, size_t size) : input_(data, size), echo_(std::getenv("SOCKSKIT_FUZZ_CONSOLE")) {}
    bool has_input() { return input_.remaining_bytes() > 0; }

    Silence deliver(Socket s, unsigned long max) override {
        if (!has_input()) return Silence::Ended;
        FakeSocket& socket = fake_socket(s);
        // Of the eight remainders, 0 ends the stream for good, 1 interrupts this one receive, and
        // the other six deliver bytes.
        switch (input_.ConsumeIntegral<uint8_t>() % 8) {
        case 0: socket.ended = true; return Silence::Ended;
        case 1: return Silence::Interrupted;
        default: {
            size_t n = input_.ConsumeIntegralInRange<size_t>(1, max == 0 ? 1 : max);
            std::vector<uint8_t> bytes = input_.ConsumeBytes<uint8_t>(n);
            // ConsumeBytes gives fewer than n bytes when the input runs short, and none if the
            // draws above used the last of it. An empty piece would read as a stream end that is
            // not recorded, so the end is set on the socket.
            if (bytes.empty()) {
                socket.ended = true;
            } else {
                socket.pieces.push_back(std::move(bytes));
            }
            return Silence::Ended;
        }
        }
    }

    long take(Socket, const void*, unsigned long count) override {
        if (!has_input()) return static_cast<long>(count);
        switch (input_.ConsumeIntegral<uint8_t>() % 16) {
        case 0: return -1;
        // A partial send takes at least one byte, so a caller that loops over the rest makes
        // progress.
        case 1: return count == 0 ? 0 : static_cast<long>(input_.ConsumeIntegralInRange<unsigned long>(1, count));
        default: return static_cast<long>(count);
        }
    }

    int wait(const Socket* list, int count, bool* readable) override {
        if (!has_input()) return 0;  // the time-out
        int ready = 0;
        // One byte serves the whole list, bit i for socket i: a choice of 5 makes sockets 0 and 2
        // readable. Sockets with bytes waiting or an ended stream are ready whatever their bit
        // says.
        uint8_t choice = input_.ConsumeIntegral<uint8_t>();
        for (int i = 0; i < count; ++i) {
            const FakeSocket& s = fake_socket(list[i]);
            if ((choice >> i) & 1 || s.ended || !s.pieces.empty()) {
                readable[i] = true;
                ++ready;
            }
        }
        return ready;
    }

    bool incoming(Socket) override { return true; }

    long console_line(char* buffer, unsigned long max) override {
        if (!has_input() || max == 0) return 0;
        // The limit is drawn first, then the characters one at a time until an LF, which is kept.
        // A limit of 0 returns 0, which the caller sees as the end of the console.
        size_t n = input_.ConsumeIntegralInRange<size_t>(0, max);
        unsigned long count = 0;
        while (count < n && has_input()) {
            buffer[count] = static_cast<char>(input_.ConsumeIntegral<uint8_t>());
            if (buffer[count++] == '\n') break;
        }
        return static_cast<long>(count);
    }

    void console_output(const void* bytes, unsigned long count) override {
        touch_bytes(bytes, count);
        if (echo_) std::fwrite(bytes, 1, count, stdout);
    }

    unsigned long choose(unsigned long low, unsigned long high) override {
        // ConsumeIntegralInRange aborts when low is above high, so such a range is answered here.
        // A range of one value also draws nothing.
        if (!has_input() || high <= low) return low;
        return input_.ConsumeIntegralInRange<unsigned long>(low, high);
    }

    long datagram(void* buffer, unsigned long max) override {
        if (!has_input()) return -1;
        if (max == 0) return 0;
        // A length of 0 is an empty datagram, distinct from the -1 for none.
        size_t n = input_.ConsumeIntegralInRange<size_t>(0, max);
        std::vector<uint8_t> bytes = input_.ConsumeBytes<uint8_t>(n);
        if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
        return static_cast<long>(bytes.size());
    }

  private:
    FuzzedDataProvider input_;
    bool echo_;
};

std::unique_ptr<FuzzPeer> current;

}  // namespace

// The provider reads the caller's buffer in place, so `data` must stay valid for the whole run.
// `current` owns the peer because the socket layer keeps a bare pointer to it.
void fake_net_begin(const uint8_t* data, size_t size) {
    current = std::make_unique<FuzzPeer>(data, size);
    fake_begin(current.get());
}

bool fake_net_exhausted() { return !current || !current->has_input(); }

}  // namespace platform
