/*
 * Stands in for the socket calls by drawing the peer's behaviour from one fuzzer input.
 * fake_net_begin comes first in each run, as it loads the input and clears the state the calls
 * share. Receives and peeks take one path through a buffer kept per socket, while connecting,
 * binding and listening succeed without drawing anything. Once the input is used up, a receive
 * with nothing buffered reports the end, sends are accepted whole and waits time out.
 */
#include "platform/net_fake.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/files_fake.h"
#include "platform/net.h"

namespace platform {
namespace {

// Every draw moves this one input along, so an added or reordered draw changes how a saved input
// plays out from there on.
std::unique_ptr<FuzzedDataProvider> input;
int last_error = 0;
// Shared by tcp_socket and accept_connection, so no two handles of a run are equal.
int next_socket = 100;

struct FakeSocket {
    std::vector<uint8_t> pending;  // peeked, not yet received
    // Once set, deliver draws nothing more for this socket, so no data can follow the end.
    bool ended = false;
};
std::map<int, FakeSocket> sockets;

bool has_input() { return input && input->remaining_bytes() > 0; }

// What the peer delivers to the next receive: possibly nothing (the end).
bool deliver(FakeSocket& s, unsigned long max) {
    // Leftovers go first, so a receive after a peek gets the peeked bytes without spending input.
    if (!s.pending.empty()) return true;
    if (s.ended || !has_input()) return false;
    // One byte picks the outcome by its remainder: 8 ends the connection, 9 interrupts the call,
    // and 10 to 15 deliver data.
    switch (input->ConsumeIntegral<uint8_t>() % 8) {
    case 0: s.ended = true; return false;
    case 1: return false;  // the caller sees EINTR
    default: {
        size_t n = input->ConsumeIntegralInRange<size_t>(1, max == 0 ? 1 : max);
        s.pending = input->ConsumeBytes<uint8_t>(n);
        // The two draws above may have used up the input; the empty result then counts as the end.
        if (s.pending.empty()) s.ended = true;
        return !s.pending.empty();
    }
    }
}

long receive(int socket, void* buffer, unsigned long max, bool keep) {
    FakeSocket& s = sockets[socket];
    if (max == 0) return 0;
    if (!deliver(s, max)) {
        // An interruption is reported only while input is left; otherwise a caller that retries on
        // EINTR would never finish.
        if (s.ended || !has_input()) return 0;
        last_error = EINTR;
        return -1;
    }
    // With 10 bytes pending and room for 4, a receive hands out 4 and keeps 6 for the next call.
    size_t n = s.pending.size() < max ? s.pending.size() : max;
    std::memcpy(buffer, s.pending.data(), n);
    if (!keep) s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<long>(n));
    return static_cast<long>(n);
}

}  // namespace

void fake_net_begin(const uint8_t* data, size_t size) {
    // The provider refers to the caller's bytes without copying them, so they must stay valid for
    // the whole run.
    input = std::make_unique<FuzzedDataProvider>(data, size);
    sockets.clear();
    next_socket = 100;
    last_error = 0;
    fake_files_reset();
}

bool fake_net_exhausted() { return !has_input(); }

long fake_take_line(char* buffer, unsigned long max) {
    if (!has_input() || max == 0) return 0;
    size_t n = input->ConsumeIntegralInRange<size_t>(0, max);
    unsigned long count = 0;
    // Drawn byte by byte, so nothing beyond the LF is spent. No terminator is added; the count
    // alone marks the end.
    while (count < n && has_input()) {
        buffer[count] = static_cast<char>(input->ConsumeIntegral<uint8_t>());
        if (buffer[count++] == '\n') break;
    }
    return static_cast<long>(count);
}

unsigned long fake_choose(unsigned long low, unsigned long high) {
    if (!has_input() || high <= low) return low;
    return input->ConsumeIntegralInRange<unsigned long>(low, high);
}

unsigned long fake_take_bytes(void* buffer, unsigned long max) {
    if (!has_input() || max == 0) return 0;
    size_t n = input->ConsumeIntegralInRange<size_t>(0, max);
    std::vector<uint8_t> bytes = input->ConsumeBytes<uint8_t>(n);
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    return bytes.size();
}

int net_errno() { return last_error; }
uint16_t to_network16(uint16_t host) { return static_cast<uint16_t>((host >> 8) | (host << 8)); }

uint32_t inet_address(const char* text) {
    unsigned parts[4];
    int used = 0;
    // The %n is not counted among the four results; it gives the place where parsing stopped, so
    // trailing text is refused.
    if (std::sscanf(text, "%u.%u.%u.%u%n", &parts[0], &parts[1], &parts[2], &parts[3], &used) != 4 ||
        text[used] != '\0') {
        return 0xFFFFFFFFu;
    }
    uint32_t a = 0;
    for (int i = 3; i >= 0; --i) a = (a << 8) | (parts[i] & 0xff);
    return a;
}

const char* dotted(uint32_t address) {
    static char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address & 0xff, (address >> 8) & 0xff, (address >> 16) & 0xff,
                  address >> 24);
    return text;
}

bool resolve_host(const char*, uint32_t*, int* error, int* resolver_error) {
    *error = 0;
    *resolver_error = 1;
    return false;
}

uint32_t host_identifier(uint32_t) { return 0x0100007Fu; }

int interface_addresses(uint32_t* addresses, int max) {
    if (max < 1) return 0;
    addresses[0] = 0x0100007Fu;
    return 1;
}

Socket tcp_socket() { return next_socket++; }
int connect_ipv4(Socket, uint32_t, uint16_t) { return 0; }
int bind_any(Socket) { return 0; }
int bind_address(Socket, uint32_t) { return 0; }

int peer_name(Socket, uint32_t* address, uint16_t* port) {
    *address = 0x0100007Fu;
    *port = to_network16(21);
    return 0;
}

int local_name(Socket, uint32_t* address, uint16_t* port) {
    *address = 0x0100007Fu;
    *port = to_network16(1025);
    return 0;
}

int listen_socket(Socket, int) { return 0; }
Socket accept_connection(Socket, uint32_t* peer_address) {
    if (peer_address != nullptr) *peer_address = 0x0100007Fu;
    return next_socket++;
}

long send_bytes(Socket, const void* bytes, unsigned long count) {
    // Reads every byte through volatile so that the loop is not optimised away, and a sanitizer
    // can notice a count larger than the caller's buffer.
    const volatile unsigned char* p = static_cast<const unsigned char*>(bytes);
    unsigned sum = 0;
    for (unsigned long i = 0; i < count; ++i) sum += p[i];
    (void)sum;
    if (!has_input()) return static_cast<long>(count);
    switch (input->ConsumeIntegral<uint8_t>() % 16) {
    case 0: last_error = EPIPE; return -1;
    case 1: return count == 0 ? 0 : static_cast<long>(input->ConsumeIntegralInRange<unsigned long>(1, count));
    default: return static_cast<long>(count);
    }
}

long recv_bytes(Socket s, void* buffer, unsigned long max) { return receive(s, buffer, max, false); }
long peek_bytes(Socket s, void* buffer, unsigned long max) { return receive(s, buffer, max, true); }
int set_receive_timeout(Socket, int) { return 0; }
int set_send_timeout(Socket, int) { return 0; }
int shutdown_sending(Socket) { return 0; }

int close_socket(Socket s) {
    sockets.erase(s);
    return 0;
}

int wait_readable(const Socket* list, int count, int, bool* readable) {
    if (count <= 0) return -1;
    for (int i = 0; i < count; ++i) readable[i] = false;
    if (!has_input()) return 0;  // the time-out
    int ready = 0;
    uint8_t choice = input->ConsumeIntegral<uint8_t>();
    for (int i = 0; i < count; ++i) {
        const FakeSocket& s = sockets[list[i]];
        // Bit i of the choice stands for entry i, so 5 makes entries 0 and 2 ready. An ended
        // socket or one with peeked bytes is ready regardless, because its next receive has an
        // answer at once.
        if ((choice >> i) & 1 || s.ended || !s.pending.empty()) {
            readable[i] = true;
            ++ready;
        }
    }
    return ready;
}

}  // namespace platform
