// The world of check_world: sockets, readiness, the clock and the spawned
// programs of platform/, in process. See check_world.h.
#include "tests/fakes/check_world.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/readiness.h"
#include "platform/spawn.h"
#include "platform/zero_copy.h"

namespace world {
namespace {

// One record serves both sides and each kind. `server_side` decides whether arriving data becomes
// a callback on the script's Server or waits in a queue for the checker to read. A peer of -1
// means no far end: never connected, or already released.
struct Sock {
    enum Kind { Free, Stream, Listener, Datagram } kind = Free;
    bool server_side = false;
    platform::Endpoint local, remote;
    int peer = -1;
    std::deque<uint8_t> in;
    // Set at most once, when the far end stops sending. Bytes still in `in` are read before the
    // end is reported.
    bool in_end = false;
    std::deque<int> backlog;
    std::deque<std::pair<platform::Endpoint, std::string>> datagrams;
    bool connected = false;  // a datagram socket that talks to `remote` only
    bool refused = false;    // its last send found no socket
};

struct State {
    Server* server = nullptr;
    platform::Endpoint server_at, local;
    std::deque<Sock> socks;  // a deque: what a callback adds moves no socket
    uint16_t next_port = 40000;
    int64_t now_us = 0;
    std::vector<std::string> strays;
    std::map<std::string, Program> programs;
    std::map<std::string, std::vector<std::vector<std::string>>> runs;
};
State w;

constexpr int kFirstHandle = 100;

// Turns a handle into its slot, 100 being slot 0, and gives null for a handle out of range or
// released. The pointer survives later calls to make, but a callback may release the socket behind
// it, so code that runs after a callback should look the handle up again.
Sock* sock(int h) {
    size_t i = static_cast<size_t>(h - kFirstHandle);
    return h >= kFirstHandle && i < w.socks.size() && w.socks[i].kind != Sock::Free ? &w.socks[i] : nullptr;
}

// Slots are only appended, never reused, so a released handle stays dead until the next begin
// instead of naming a newer socket. A local port of 0 takes the next number from 40000 up; any
// other port is kept as given, with no check that it is unused.
int make(Sock::Kind kind, bool server_side, platform::Endpoint local) {
    if (local.port == 0) local.port = w.next_port++;
    Sock s;
    s.kind = kind;
    s.server_side = server_side;
    s.local = local;
    w.socks.push_back(s);
    return kFirstHandle + static_cast<int>(w.socks.size()) - 1;
}

bool same(const platform::Endpoint& a, const platform::Endpoint& b) {
    return platform::same_address(a, b) && a.port == b.port;
}

// Another host's address: the checker may not send there.
bool known(const platform::Endpoint& e) {
    return platform::same_address(e, w.server_at) || platform::same_address(e, w.local);
}

std::string text(const platform::Endpoint& e) {
    char t[100];
    platform::endpoint_text(e, t, sizeof t);
    return t;
}

int find(Sock::Kind kind, const platform::Endpoint& at) {
    for (size_t i = 0; i < w.socks.size(); ++i) {
        if (w.socks[i].kind == kind && same(w.socks[i].local, at)) return kFirstHandle + static_cast<int>(i);
    }
    return -1;
}

// A pair of stream ends; `listener` takes the far one.
int connect_pair(bool client_server_side, platform::Endpoint from, int listener) {
    // The handle must name a live listener, since the result is dereferenced unchecked; callers
    // get it from find. The reference stays good while make adds two sockets, because appending to
    // a deque moves no element.
    Sock& l = *sock(listener);
    int a = make(Sock::Stream, client_server_side, from);
    int b = make(Sock::Stream, l.server_side, l.local);
    // The ends are read back from the sockets, not from `from`, whose port may have been 0 until
    // make chose one. All four links must stand before accepted runs, because the script may send
    // or close inside that callback.
    sock(a)->remote = sock(b)->local;
    sock(b)->remote = sock(a)->local;
    sock(a)->peer = b;
    sock(b)->peer = a;
    if (l.server_side) {
        // By the time the caller gets its handle, the script may already have queued a greeting on
        // it, or even closed the connection.
        w.server->accepted(b, l.local.port);
    } else {
        l.backlog.push_back(b);
    }
    return a;
}

// Bytes onto a stream's far end: to the server's script at once, or into the checker's socket.
void deliver(int to, const std::string& bytes) {
    Sock* s = sock(to);
    if (s == nullptr) return;
    if (s->server_side) {
        w.server->received(to, bytes);
    } else {
        s->in.insert(s->in.end(), bytes.begin(), bytes.end());
    }
}

void end_at(int to) {
    Sock* s = sock(to);
    // The in_end test keeps ended to one call per socket, even when a shutdown is followed by a
    // close.
    if (s == nullptr || s->in_end) return;
    s->in_end = true;
    if (s->server_side) w.server->ended(to);
}

void release(int h) {
    Sock* s = sock(h);
    if (s == nullptr) return;
    if (s->kind == Sock::Stream && s->peer >= 0) {
        // Both links are cut before the far end hears of it. A script that closes its own end
        // inside ended then comes back to release with no peer, and the two calls do not chase
        // each other.
        int peer = s->peer;
        if (Sock* p = sock(peer)) p->peer = -1;
        s->peer = -1;
        end_at(peer);
    }
    if (s->kind == Sock::Listener) {
        // A copy is walked because releasing a pending connection calls ended on the script's end,
        // and a script that connects again from there would append to this same backlog during the
        // loop.
        std::deque<int> pending = s->backlog;
        for (int b : pending) release(b);
    }
    *s = Sock{};
}

// `from` must be a live handle. Delivery needs a datagram socket at exactly `to`; otherwise the
// bytes vanish, and only an address belonging to neither party is recorded as a stray.
void datagram_to(int from, const platform::Endpoint& to, const std::string& bytes) {
    Sock* f = sock(from);
    int target = find(Sock::Datagram, to);
    if (target < 0) {
        if (!known(to)) w.strays.push_back("datagram to " + text(to));
        // Only a connected socket learns that nobody was there, as with a real kernel. The send
        // itself still succeeds, and the next datagram_receive reports the refusal.
        if (f->connected) f->refused = true;
        return;
    }
    Sock* t = sock(target);
    if (t->server_side) {
        w.server->datagram(target, f->local, bytes);
    } else {
        t->datagrams.emplace_back(f->local, bytes);
    }
}

}  // namespace

// Replaces the whole state, including programs, runs and strays, so set_program must come after
// this call. The server is borrowed and has to outlive the world up to end. Its first listener
// gets handle 100.
void begin(Server* server, const platform::Endpoint& server_at, const platform::Endpoint& local) {
    w = State{};
    w.server = server;
    w.server_at = server_at;
    w.local = local;
    make(Sock::Listener, true, server_at);
}

// Slots are cleared directly, not through release, so no ended callback reaches the server while
// the test is winding down.
void end() {
    // What the run did stays for the test to read, until the next begin.
    for (Sock& s : w.socks) s = Sock{};
    w.server = nullptr;
}

void send(Conn c, const std::string& bytes) {
    if (Sock* s = sock(c); s != nullptr && s->peer >= 0) deliver(s->peer, bytes);
}

void close(Conn c) { release(c); }

void shutdown_sending(Conn c) {
    if (Sock* s = sock(c); s != nullptr && s->peer >= 0) end_at(s->peer);
}

uint16_t listen(const std::string& address, uint16_t port) {
    platform::Endpoint at;
    platform::parse_numeric_address(address.c_str(), &at);
    at.port = port;
    return sock(make(Sock::Listener, true, at))->local.port;
}

Conn connect(const platform::Endpoint& to) {
    int listener = find(Sock::Listener, to);
    if (listener < 0) return -1;
    platform::Endpoint from = w.server_at;
    // Drops the listening port so that make picks a fresh one for the outgoing connection.
    from.port = 0;
    return connect_pair(true, from, listener);
}

Conn connect_from(const platform::Endpoint& from, const platform::Endpoint& to) {
    int listener = find(Sock::Listener, to);
    return listener < 0 ? -1 : connect_pair(true, from, listener);
}

Conn udp_open(const std::string& address, uint16_t* port) {
    platform::Endpoint at;
    platform::parse_numeric_address(address.c_str(), &at);
    int h = make(Sock::Datagram, true, at);
    *port = sock(h)->local.port;
    return h;
}

void udp_send(Conn socket, const platform::Endpoint& to, const std::string& bytes) {
    if (sock(socket) != nullptr) datagram_to(socket, to, bytes);
}

void udp_close(Conn socket) { release(socket); }

platform::Endpoint local_of(Conn c) { return sock(c) != nullptr ? sock(c)->local : platform::Endpoint{}; }
platform::Endpoint remote_of(Conn c) { return sock(c) != nullptr ? sock(c)->remote : platform::Endpoint{}; }

const std::vector<std::string>& strays() { return w.strays; }

void set_program(const std::string& name, const Program& run) { w.programs[name] = run; }

const std::map<std::string, std::vector<std::vector<std::string>>>& runs() { return w.runs; }

}  // namespace world

namespace platform {

using world::w;

// Ports are ignored. Family 0 equals nothing, not even another family 0, so an unset endpoint
// never matches a socket.
bool same_address(const Endpoint& a, const Endpoint& b) {
    if (a.family != b.family || a.family == 0) return false;
    return std::memcmp(a.address, b.address, a.family == 6 ? 16 : 4) == 0;
}

bool is_loopback(const Endpoint& e) { return e.family == 4 && e.address[0] == 127; }

bool is_unspecified(const Endpoint& e) {
    static const uint8_t zeros[16] = {};
    return e.family == 0 || std::memcmp(e.address, zeros, e.family == 6 ? 16 : 4) == 0;
}

// The output is cleared first, so the port comes back as 0 and callers set it afterwards. When
// neither form parses, the family stays 0.
bool parse_numeric_address(const char* text, Endpoint* out) {
    *out = Endpoint{};
    if (inet_pton(AF_INET, text, out->address) == 1) {
        out->family = 4;
        return true;
    }
    if (inet_pton(AF_INET6, text, out->address) == 1) {
        out->family = 6;
        return true;
    }
    return false;
}

void address_text(const Endpoint& e, char* buffer, size_t size) {
    char text[INET6_ADDRSTRLEN] = "-";
    if (e.family != 0) inet_ntop(e.family == 6 ? AF_INET6 : AF_INET, e.address, text, sizeof text);
    std::snprintf(buffer, size, "%s", text);
}

void endpoint_text(const Endpoint& e, char* buffer, size_t size) {
    char text[INET6_ADDRSTRLEN];
    address_text(e, text, sizeof text);
    std::snprintf(buffer, size, e.family == 6 ? "[%s]:%u" : "%s:%u", text, static_cast<unsigned>(e.port));
}

int resolve_name(const char*, Endpoint*, int, char* reason, size_t reason_size) {
    std::snprintf(reason, reason_size, "no names in the world");
    return 0;
}

bool route_source(const Endpoint&, Endpoint* source) {
    *source = w.local;
    return true;
}

bool address_is_local(const Endpoint& e) { return same_address(e, w.local); }

// The outcome is settled within the call, so the timeout argument is unused and the clock does not
// move. A listener wins wherever it is, even at a foreign address the script opened. Without one,
// a foreign address is a stray that times out, and the server's or checker's own address refuses.
Handle stream_connect(const Endpoint& to, const Endpoint& source, int, NetResult* result, int* error) {
    int listener = world::find(world::Sock::Listener, to);
    if (listener < 0) {
        if (!world::known(to)) {
            w.strays.push_back("connection to " + world::text(to));
            *result = NetResult::TimedOut;
            *error = ETIMEDOUT;
            return -1;
        }
        *result = NetResult::Refused;
        *error = ECONNREFUSED;
        return -1;
    }
    Endpoint from = source.family != 0 ? source : w.local;
    *result = NetResult::Done;
    return world::connect_pair(false, from, listener);
}

Handle stream_listen(const Endpoint& at, int, int*) { return world::make(world::Sock::Listener, false, at); }

// A pending connection whose far end has already closed is still handed out; its queued bytes can
// be read before the end shows.
Handle stream_accept(Handle listener, Endpoint* peer) {
    world::Sock* l = world::sock(listener);
    if (l == nullptr || l->backlog.empty()) return -1;
    int b = l->backlog.front();
    l->backlog.pop_front();
    *peer = world::sock(b)->remote;
    return b;
}

// A port that refuses: a stream socket that never listens.
Handle stream_bound(const Endpoint& at, int*) { return world::make(world::Sock::Stream, false, at); }

// A send is never partial: it moves all of `count` or reports Closed. The script's received
// callback runs inside it, so the reply may already be waiting on `h` when this returns.
NetResult stream_send(Handle h, const void* bytes, size_t count, size_t* moved, int* error) {
    *moved = 0;
    world::Sock* s = world::sock(h);
    if (s == nullptr || s->peer < 0) {
        *error = EPIPE;
        return NetResult::Closed;
    }
    world::deliver(s->peer, std::string(static_cast<const char*>(bytes), count));
    *moved = count;
    return NetResult::Done;
}

NetResult stream_receive(Handle h, void* buffer, size_t max, size_t* moved, int* error) {
    *moved = 0;
    world::Sock* s = world::sock(h);
    if (s == nullptr) {
        *error = EBADF;
        return NetResult::Failed;
    }
    // Queued bytes come before the end. With 10 bytes waiting and a max of 4, calls give 4, 4 and
    // 2, and the next gives Closed or WouldBlock depending on in_end.
    if (!s->in.empty()) {
        size_t n = s->in.size() < max ? s->in.size() : max;
        for (size_t i = 0; i < n; ++i) static_cast<uint8_t*>(buffer)[i] = s->in[i];
        s->in.erase(s->in.begin(), s->in.begin() + static_cast<long>(n));
        *moved = n;
        return NetResult::Done;
    }
    return s->in_end ? NetResult::Closed : NetResult::WouldBlock;
}

int stream_shutdown_sending(Handle h) {
    if (world::Sock* s = world::sock(h); s != nullptr && s->peer >= 0) world::end_at(s->peer);
    return 0;
}

Handle datagram_open(const Endpoint& at, int*) { return world::make(world::Sock::Datagram, false, at); }

NetResult datagram_send(Handle h, const void* bytes, size_t count, const Endpoint& to, int* error) {
    world::Sock* s = world::sock(h);
    if (s == nullptr) {
        *error = EBADF;
        return NetResult::Failed;
    }
    // A destination of family 0 means the remote that datagram_connected stored. Done is returned
    // even when no socket took the datagram.
    world::datagram_to(h, to.family != 0 ? to : s->remote, std::string(static_cast<const char*>(bytes), count));
    return NetResult::Done;
}

NetResult datagram_receive(Handle h, void* buffer, size_t max, size_t* moved, Endpoint* from, int*) {
    *moved = 0;
    world::Sock* s = world::sock(h);
    if (s == nullptr) return NetResult::Failed;
    // A refusal is reported once and ahead of any queued datagrams, which stay for later calls.
    if (s->refused) {
        s->refused = false;
        return NetResult::Refused;
    }
    if (s->datagrams.empty()) return NetResult::WouldBlock;
    // Copied out, since a reference would dangle after pop_front. Whatever exceeds `max` is lost
    // with the datagram.
    auto [sender, bytes] = s->datagrams.front();
    s->datagrams.pop_front();
    size_t n = bytes.size() < max ? bytes.size() : max;
    std::memcpy(buffer, bytes.data(), n);
    *moved = n;
    *from = sender;
    return NetResult::Done;
}

Handle datagram_connected(const Endpoint& to, int*) {
    int h = world::make(world::Sock::Datagram, false, w.local);
    world::sock(h)->connected = true;
    world::sock(h)->remote = to;
    return h;
}

bool local_endpoint(Handle h, Endpoint* out) {
    world::Sock* s = world::sock(h);
    if (s == nullptr) return false;
    *out = s->local;
    return true;
}

void close_handle(Handle h) { world::release(h); }

const char* error_text(int error) { return std::strerror(error); }
bool address_in_use(int error) { return error == EADDRINUSE; }

// Looks once at each item and never blocks or runs a callback. With nothing ready, a timeout of
// 250 moves the clock by 250,000 microseconds; zero or a negative timeout moves it not at all.
int wait_ready(Readiness* items, int count, int timeout_ms) {
    int ready = 0;
    for (int i = 0; i < count; ++i) {
        Readiness& r = items[i];
        r.readable = r.writable = false;
        world::Sock* s = world::sock(r.handle);
        if (s == nullptr) continue;
        if (r.want_read) {
            // An end, a pending connection and a refusal count as readable because the matching
            // receive or accept has something to report at once.
            r.readable = !s->in.empty() || s->in_end || !s->backlog.empty() || !s->datagrams.empty() || s->refused;
        }
        if (r.want_write) r.writable = s->kind == world::Sock::Stream;
        // An item that is both readable and writable counts once.
        ready += r.readable || r.writable;
    }
    // Nothing will come that is not here now: the whole wait passes at once.
    if (ready == 0) w.now_us += int64_t{timeout_ms > 0 ? timeout_ms : 0} * 1000;
    return ready;
}

int64_t monotonic_milliseconds() { return w.now_us / 1000; }
int64_t monotonic_microseconds() { return w.now_us; }
// The date is fixed and does not follow now_us. The last two bytes are the year, low byte first:
// 0x07EA is 2026.
void get_date_time(DateTime* now) { *now = DateTime{12, 0, 0, 0, 22, 12, 0xEA, 0x07}; }

// The name doubles as the path, which is how run_program finds the program and files its arguments
// under the same key.
bool find_program(const char* name, char* path, size_t size) {
    if (w.programs.count(name) == 0) return false;
    std::snprintf(path, size, "%s", name);
    return true;
}

// `argv` must end in a null pointer. Nothing is executed: the arguments are recorded and the
// prepared result is copied out, even for a program marked as timed out.
void run_program(const char* path, const char* const* argv, const char*, size_t, char* output, size_t output_max,
                 int timeout_ms, SpawnResult* result) {
    std::vector<std::string> args;
    for (const char* const* a = argv; *a != nullptr; ++a) args.push_back(*a);
    w.runs[path].push_back(args);
    const world::Program& p = w.programs[path];
    // Output beyond output_max is cut without notice, and no terminating zero is added;
    // output_size is the number of bytes copied.
    size_t n = p.output.size() < output_max ? p.output.size() : output_max;
    std::memcpy(output, p.output.data(), n);
    result->started = true;
    result->timed_out = p.timed_out;
    result->status = p.status;
    result->output_size = n;
    // A normal run costs 10 ms of world time, and a timed-out one costs its whole timeout, so 5000
    // adds 5,000,000 microseconds.
    w.now_us += int64_t{p.timed_out ? timeout_ms : 10} * 1000;
}

// No kernel help in the world: the transfers copy.
int memory_file(const uint8_t*, size_t, size_t) { return -1; }
NetResult send_file_bytes(Handle, int, uint64_t, size_t, size_t*, int* error) {
    *error = ENOSYS;
    return NetResult::Failed;
}
bool open_discard(Discard*) { return false; }
void close_discard(Discard*) {}
NetResult discard_received(const Discard&, Handle, size_t, size_t*, int* error) {
    *error = ENOSYS;
    return NetResult::Failed;
}

}  // namespace platform
