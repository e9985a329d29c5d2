/*
 * Runs the load tool's own servers: start_peers opens one TCP listener, one UDP socket and one
 * poller per thread, then starts a thread on peer_run for each set. That loop accepts connections,
 * echoes datagrams and hands ready connections to serve, which echoes, discards or sends pattern
 * data according to the role. A connection is owned by the thread that accepted it, so connection
 * state needs no lock; what the threads share is g_load, through its stop flag and accepted
 * counter. stop_peers raises the flag, joins the threads and then closes their handles.
 */
#include "load/peers.h"

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <unordered_set>

#include "load/worker.h"
#include "platform/events.h"

namespace load {
namespace {

using platform::NetResult;

// Poller tags of the two sockets. Connections use their own address as the tag, and an aligned
// PeerConnection can't sit at address 1 or 2, so the three kinds never mix.
constexpr uint64_t kListenerTag = 1, kDatagramTag = 2;

struct PeerConnection {
    platform::Handle handle = -1;
    std::unique_ptr<uint8_t[]> pending;  // what an echo could not send yet
    size_t pending_length = 0;
    // The leading 1 keeps "registered, waiting for nothing" (1) apart from the initial 0. Reading
    // gives 3, writing 5, both 7.
    int watched = 0;  // 1 + 2 * reading + 4 * writing, as the poller has it
};

enum class Role { Echo, Sink, Source };

Role role() {
    const Options& o = g_load.options;
    if (o.mode != Mode::Stream || o.direction == Direction::Both) return Role::Echo;
    return o.direction == Direction::Up ? Role::Sink : Role::Source;
}

uint64_t tag_of(PeerConnection* c) { return reinterpret_cast<uint64_t>(c); }

// A change of what the connection waits for costs a call; no change, none.
bool watch(platform::Handle poller, PeerConnection* c, bool read, bool write) {
    // Reading alone gives 1 + 2 = 3. An echo with unsent bytes asks for writing alone, 1 + 4 = 5,
    // so the poller is told once and repeated requests for the same state return early.
    int wanted = 1 + (read ? 2 : 0) + (write ? 4 : 0);
    if (c->watched == wanted) return true;
    c->watched = wanted;
    return platform::events_watch(poller, c->handle, read, write, tag_of(c));
}

// The handle leaves the poller before it is closed, and the pointer leaves the set before it is
// freed, because peer_run uses the set to tell whether an event's tag still names a live
// connection.
void end_connection(platform::Handle poller, PeerConnection* c, std::unordered_set<PeerConnection*>& open) {
    platform::events_forget(poller, c->handle);
    platform::close_handle(c->handle);
    open.erase(c);
    delete c;
}

// False when the connection ended.
bool serve(platform::Handle poller, PeerConnection* c, bool writable, Role r, uint8_t* buffer, size_t size) {
    // Built once, on the first call, and then read by all peer threads; nothing may write to it
    // afterwards.
    static const struct Block {
        uint8_t bytes[65536];
        Block() {
            for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = pattern_byte(0, i);
        }
    } block;
    if (r == Role::Source) {
        // At most four sends an event, up to 256 KiB, so one fast receiver doesn't hold the thread
        // while other connections wait.
        for (int writes = 0; writable && writes < 4; ++writes) {
            size_t moved = 0;
            int error = 0;
            NetResult n = platform::stream_send(c->handle, block.bytes, sizeof block.bytes, &moved, &error);
            if (n == NetResult::WouldBlock) break;
            if (n != NetResult::Done) return false;
        }
    }
    if (c->pending_length > 0) {
        size_t moved = 0;
        int error = 0;
        NetResult n = platform::stream_send(c->handle, c->pending.get(), c->pending_length, &moved, &error);
        if (n != NetResult::Done && n != NetResult::WouldBlock) return false;
        // Moves the unsent tail to the front, so pending data starts at index 0 on the next try.
        for (size_t i = moved; i < c->pending_length; ++i) c->pending[i - moved] = c->pending[i];
        c->pending_length -= moved;
        // Reading stays off until the backlog is gone. This keeps the echo in order and bounds
        // what is held per connection, since new bytes are taken in only once pending is empty.
        if (c->pending_length > 0) return watch(poller, c, false, true);
    }
    for (int reads = 0; reads < 4; ++reads) {
        size_t moved = 0;
        int error = 0;
        NetResult n = platform::stream_receive(c->handle, buffer, size, &moved, &error);
        if (n == NetResult::WouldBlock) break;
        if (n != NetResult::Done) return false;
        // A sink throws away what it reads. A source reads too, which is how it notices that the
        // other side has closed.
        if (r != Role::Echo) {
            if (moved < size) break;
            continue;
        }
        size_t sent = 0;
        NetResult s = platform::stream_send(c->handle, buffer, moved, &sent, &error);
        if (s != NetResult::Done && s != NetResult::WouldBlock) return false;
        if (sent < moved) {
            // One buffer is enough: a receive brings at most 65536 bytes and pending is empty
            // here. If 65536 arrive and 40000 go out, the last 25536 are kept and the connection
            // waits for writing.
            if (!c->pending) c->pending.reset(new uint8_t[65536]);
            for (size_t i = sent; i < moved; ++i) c->pending[i - sent] = buffer[i];
            c->pending_length = moved - sent;
            return watch(poller, c, false, true);
        }
        if (moved < size) break;  // a receive that finds nothing costs a call
    }
    return watch(poller, c, true, r == Role::Source);
}

// Body of one peer thread; index picks its listener, datagram socket and poller. The poller and
// both sockets stay open on return, for stop_peers to close after the join.
void peer_run(int index) {
    LoadState& s = g_load;
    platform::Handle poller = s.peer_poller[index];
    Role r = role();
    std::unordered_set<PeerConnection*> open;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[65536]);
    platform::Event events[256];
    while (!s.peers_stop.load(std::memory_order_relaxed)) {
        // The wait has a limit so that an idle thread still comes back to look at the stop flag.
        int n = platform::events_wait(poller, events, 256, 50);
        for (int i = 0; i < n; ++i) {
            if (events[i].tag == kListenerTag) {
                // Takes up to 64 connections an event, so a burst of arrivals can't starve those
                // already open.
                for (int accepts = 0; accepts < 64; ++accepts) {
                    platform::Endpoint from;
                    platform::Handle h = platform::stream_accept(s.peer_listener[index], &from);
                    if (h < 0) break;
                    auto* c = new PeerConnection;
                    c->handle = h;
                    // Has to match the interest given to events_add below, 3 or 7 for a source, or
                    // watch would skip a change that is needed.
                    c->watched = 1 + 2 + (r == Role::Source ? 4 : 0);
                    if (!platform::events_add(poller, h, true, r == Role::Source, tag_of(c))) {
                        platform::close_handle(h);
                        delete c;
                        continue;
                    }
                    open.insert(c);
                    s.peer_accepted.fetch_add(1, std::memory_order_relaxed);
                }
            } else if (events[i].tag == kDatagramTag) {
                for (int reads = 0; reads < 64; ++reads) {
                    size_t moved = 0;
                    platform::Endpoint from;
                    int error = 0;
                    if (platform::datagram_receive(s.peer_datagram[index], buffer.get(), 65536, &moved, &from,
                                                   &error) != NetResult::Done) {
                        break;
                    }
                    // The result is ignored: an echo that can't be sent is lost like any other
                    // datagram.
                    platform::datagram_send(s.peer_datagram[index], buffer.get(), moved, from, &error);
                }
            } else {
                auto* c = reinterpret_cast<PeerConnection*>(events[i].tag);
                // An earlier event in the same batch may have ended this connection. The lookup
                // compares the pointer without following it.
                if (open.count(c) == 0) continue;
                if (!serve(poller, c, events[i].writable, r, buffer.get(), 65536)) end_connection(poller, c, open);
            }
        }
    }
    for (PeerConnection* c : open) {
        platform::close_handle(c->handle);
        delete c;
    }
}

}  // namespace

// Returns false with a message in error when a socket or poller can't be opened. The threads read
// g_load, not the argument, so s has to be that object.
bool start_peers(LoadState& s, int threads, char* error, size_t size) {
    platform::Endpoint at = s.listen;
    at.port = 0;
    for (int i = 0; i < threads; ++i) {
        int e = 0;
        s.peer_listener[i] = s.peer_datagram[i] = s.peer_poller[i] = -1;
        // The first listener asks for port 0 and lets the system choose; the later ones bind to
        // the address it got.
        s.peer_listener[i] = platform::stream_listen_shared(i == 0 ? at : s.tcp_peer, 4096, &e);
        if (s.peer_listener[i] >= 0) {
            s.peer_datagram[i] = platform::datagram_open_shared(i == 0 ? at : s.udp_peer, &e);
        }
        s.peer_poller[i] = platform::events_open();
        if (s.peer_listener[i] < 0 || s.peer_datagram[i] < 0 || s.peer_poller[i] < 0) {
            std::snprintf(error, size, "%s", platform::error_text(e));
            for (platform::Handle h : {s.peer_listener[i], s.peer_datagram[i], s.peer_poller[i]}) {
                platform::close_handle(h);
            }
            // Entry i was closed just above, so stop_peers is left with the complete entries 0 to
            // i - 1. No thread runs yet.
            s.peer_threads = i;
            stop_peers(s);
            return false;
        }
        if (i == 0) {
            // Must happen before the next round, which binds to these two endpoints.
            platform::local_endpoint(s.peer_listener[0], &s.tcp_peer);
            platform::local_endpoint(s.peer_datagram[0], &s.udp_peer);
        }
        platform::events_watch(s.peer_poller[i], s.peer_listener[i], true, false, kListenerTag);
        platform::events_watch(s.peer_poller[i], s.peer_datagram[i], true, false, kDatagramTag);
    }
    s.peer_threads = threads;
    for (int i = 0; i < threads; ++i) s.peer_thread[i] = std::thread(peer_run, i);
    return true;
}

void stop_peers(LoadState& s) {
    s.peers_stop.store(true);
    // Joining comes before closing because the thread uses these handles until it returns. With
    // peer_threads at 0 afterwards, a second call finds nothing to close.
    for (int i = 0; i < s.peer_threads; ++i) {
        if (s.peer_thread[i].joinable()) s.peer_thread[i].join();
        platform::close_handle(s.peer_listener[i]);
        platform::close_handle(s.peer_datagram[i]);
        platform::close_handle(s.peer_poller[i]);
        s.peer_listener[i] = s.peer_datagram[i] = s.peer_poller[i] = -1;
    }
    s.peer_threads = 0;
}

}  // namespace load
