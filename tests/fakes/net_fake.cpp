// The socket layer over a peer (peer.h): what a receive, a send and a
// readiness wait see is the peer's to decide; addresses are computed as the
// real layer does, and nothing leaves the process.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/net.h"
#include "tests/fakes/files_fake.h"
#include "tests/fakes/peer.h"

namespace platform {
namespace {

// Not owned, and null until fake_begin: the peer must be set before the first call that asks it
// anything, and must outlive the run.
FakePeer* peer = nullptr;
int last_error = 0;
int next_socket = 100;
int next_connection = 0;
std::map<int, FakeSocket> sockets;

// Serves both recv and peek, from the first piece only: a piece of 10 bytes read with a max of 4
// comes as 4, 4 and 2, and the next piece is not joined to the last 2.
long receive(Socket s, void* buffer, unsigned long max, bool keep) {
    FakeSocket& socket = sockets[s];
    if (max == 0) return 0;
    Silence silence = Silence::Ended;
    // The peer is asked only when nothing is queued and the stream goes on, so a socket that has
    // ended stays ended.
    if (socket.pieces.empty() && !socket.ended) silence = peer->deliver(s, max);
    FakeSocket& after = sockets[s];
    // Queued pieces come before the end: a stream marked as ended still hands out what was
    // delivered. The silence counts only if the peer neither delivered nor ended.
    if (after.pieces.empty()) {
        if (after.ended) return 0;
        switch (silence) {
        case Silence::Interrupted: last_error = EINTR; return -1;
        case Silence::TimedOut: return kReceiveTimedOut;
        case Silence::Ended: return 0;
        }
    }
    std::vector<uint8_t>& piece = after.pieces.front();
    size_t n = piece.size() < max ? piece.size() : max;
    std::memcpy(buffer, piece.data(), n);
    // A peek leaves the piece whole, so the next receive sees the same bytes. A receive drops what
    // it took, and the piece itself once it is empty.
    if (!keep) {
        piece.erase(piece.begin(), piece.begin() + static_cast<long>(n));
        if (piece.empty()) after.pieces.pop_front();
    }
    return static_cast<long>(n);
}

Socket new_connection() {
    Socket s = next_socket++;
    sockets[s].connection = next_connection++;
    return s;
}

}  // namespace

FakeSocket& fake_socket(Socket s) { return sockets[s]; }
FakePeer& fake_peer() { return *peer; }

// Socket and connection numbers restart, so the same input or script meets the same numbers in
// each run.
void fake_begin(FakePeer* p) {
    peer = p;
    sockets.clear();
    next_socket = 100;
    next_connection = 0;
    last_error = 0;
    fake_files_reset();
}

void touch_bytes(const void* bytes, unsigned long count) {
    // Through a volatile pointer the reads have to happen; otherwise the unused sum would let the
    // compiler drop the loop and the sanitizers would see nothing.
    const volatile unsigned char* p = static_cast<const unsigned char*>(bytes);
    unsigned sum = 0;
    for (unsigned long i = 0; i < count; ++i) sum += p[i];
    (void)sum;
}

int net_errno() { return last_error; }
// Swaps the two bytes, as on a little-endian host: 21, 0x0015, becomes 0x1500. The swap undoes
// itself, which is why to_host16 can call it.
uint16_t to_network16(uint16_t host) { return static_cast<uint16_t>((host >> 8) | (host << 8)); }
uint16_t to_host16(uint16_t network) { return to_network16(network); }

uint32_t inet_address(const char* text) {
    unsigned parts[4];
    int used = 0;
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

// Fails for every name and leaves the address untouched, so callers take their path for an unknown
// host.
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

// A new socket has no connection number until connect_ipv4 gives it one; until then it reads as
// -1.
Socket tcp_socket() { return next_socket++; }

int connect_ipv4(Socket s, uint32_t, uint16_t) {
    // The number is set before the peer is told, so that `connected` can look it up. Connects and
    // accepts share one counter: a first connect is 0 and a data connection accepted after it is
    // 1.
    sockets[s].connection = next_connection++;
    peer->connected(s);
    return 0;
}

int bind_any(Socket) { return 0; }
int bind_address(Socket, uint32_t) { return 0; }

// Every peer is the FTP server at 127.0.0.1.
int peer_name(Socket, uint32_t* address, uint16_t* port) {
    *address = 0x0100007Fu;
    *port = 21;
    return 0;
}

int local_name(Socket, uint32_t* address, uint16_t* port) {
    *address = 0x0100007Fu;
    *port = 1025;
    return 0;
}

int listen_socket(Socket s, int) {
    sockets[s].listening = true;
    return 0;
}

Socket accept_connection(Socket s, uint32_t* peer_address) {
    if (!peer->incoming(s)) return -1;
    if (peer_address != nullptr) *peer_address = 0x0100007Fu;
    Socket accepted = new_connection();
    peer->connected(accepted);
    return accepted;
}

long send_bytes(Socket s, const void* bytes, unsigned long count) {
    // All `count` bytes are read before the peer answers, so a wrong count shows even when the
    // peer takes only part of the send.
    touch_bytes(bytes, count);
    long taken = peer->take(s, bytes, count);
    if (taken < 0) last_error = EPIPE;
    return taken;
}

long recv_bytes(Socket s, void* buffer, unsigned long max) { return receive(s, buffer, max, false); }
long peek_bytes(Socket s, void* buffer, unsigned long max) { return receive(s, buffer, max, true); }

int set_receive_timeout(Socket s, int seconds) {
    // The length of the time-out is not kept, only whether there is one; 0 seconds clears it.
    // ScriptPeer uses this to tell a receive that times out from one that would block for ever.
    sockets[s].timed = seconds > 0;
    return 0;
}

int set_send_timeout(Socket, int) { return 0; }

// Only the sending side ends: the socket stays, and what the peer delivers can still be received.
int shutdown_sending(Socket s) {
    peer->sending_ended(s);
    return 0;
}

int reset_connection(Socket s) { return close_socket(s); }

int close_socket(Socket s) {
    // The peer is told first, because it finds the connection through the socket's entry. After
    // the erase a lookup would make a new entry with connection -1.
    peer->sending_ended(s);
    sockets.erase(s);
    return 0;
}

int wait_readable(const Socket* list, int count, int, bool* readable) {
    if (count <= 0) return -1;
    // The flags are cleared here because a peer may set only those that are ready, as FuzzPeer
    // does.
    for (int i = 0; i < count; ++i) readable[i] = false;
    return peer->wait(list, count, readable);
}

}  // namespace platform
