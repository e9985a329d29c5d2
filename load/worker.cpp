/*
 * Drives one worker's share of the load: one thread in worker_run starts sessions, waits on a
 * poller and moves each session through its states. begin_session connects, the handshake steps
 * follow one another up to begin_data, and that hands the session to its hold, stream, udp or echo
 * part. on_main and on_far route the events of a session's two handles, while sweep sees to
 * time-outs and ends. A session leaves through complete or fail, which free its slot, so a caller
 * returns at once after either. worker_prepare must have succeeded before a run; settings come
 * from the shared g_load.
 */
#include "load/worker.h"

#include <cmath>
#include <cstring>
#include <new>

#include "common/socks_wire.h"
#include "load/schedule.h"
#include "platform/clock.h"
#include "platform/events.h"

namespace load {
namespace {

using platform::NetResult;

constexpr size_t kChunk = 16384;
// 262144 bytes, four of the 65536-byte blocks that stream_step sends.
constexpr uint64_t kStreamWindow = 256 * 1024;
// A session's tag on the poller: its index, and whether it is its far handle.
uint64_t tag_of(int index, bool far) { return static_cast<uint64_t>(index) * 2 + (far ? 1 : 0); }

Counters& counters(Worker& w) { return w.counters; }

// A load and a store in place of an atomic add: cheaper, and enough as long as only the worker's
// own thread writes its counters. Other threads may read them at any time and see a whole value. A
// second writer would lose counts.
void bump(std::atomic<uint64_t>& a, uint64_t n = 1) {
    a.store(a.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}
void drop(std::atomic<uint64_t>& a) { a.store(a.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed); }

// Sessions scheduled during the warm-up have recording off; they run like the others but leave no
// times behind.
void record(Worker& w, Session& s, int phase, int64_t us) {
    if (s.recording) histogram_record(w.phases[phase], us);
}

// The one place where a slot becomes free. The state must still be the session's last one on
// entry, since Held is what tells that begin_data counted it in open_now. Setting Free also makes
// worker_run skip events for this slot later in the same batch.
void close_session(Worker& w, Session& s) {
    if (s.state == State::Held) {
        g_load.open_now.fetch_sub(1, std::memory_order_relaxed);
    }
    platform::close_handle(s.handle);
    platform::close_handle(s.far);
    s.handle = s.far = -1;
    s.state = State::Free;
    --w.active;
    drop(counters(w).in_flight);
}

// Counts the failure under its cause and the phase it struck, then frees the session. The caller
// names the phase, since it may differ from s.phase.
void fail(Worker& w, Session& s, int cause, int phase) {
    // This machine out of handles or ports: the next starts wait a little
    // rather than fail as fast as the loop turns.
    if (cause >= kFirstLocalCause && cause < kCauseRep) {
        w.pause_until_us = platform::monotonic_microseconds() + 10000;
    }
    if (s.recording) {
        bump(counters(w).failures[cause][phase]);
        bump(counters(w).failed);
    }
    close_session(w, s);
}

// The session time runs from the scheduled start, not from the real one, so a late start counts as
// waiting time.
void complete(Worker& w, Session& s, int64_t now) {
    record(w, s, kPhaseSession, now - s.scheduled_us);
    if (s.recording) bump(counters(w).completed);
    // stream_rates has room for capacity * 4 entries, as worker_prepare allocates it; sessions
    // beyond that still count but add no rate. phase_us is the moment streaming began, so the
    // handshake does not lower the rate: 50000000 bytes in 10 s give 5000000 a second.
    if (g_load.options.mode == Mode::Stream && s.recording && w.stream_rate_count < w.capacity * 4) {
        int64_t spent = now - s.phase_us;
        w.stream_rates[w.stream_rate_count++] =
            spent > 0 ? static_cast<double>(s.sent + s.received) / (static_cast<double>(spent) / 1e6) : 0;
    }
    close_session(w, s);
}

// This machine's own limits are looked for first, by the error code, so that running out of ports
// or descriptors is not blamed on the server.
int cause_of_connect(NetResult r, int error) {
    switch (platform::local_limit_of(error)) {
    case platform::LocalLimit::Descriptors: return kCauseLocalDescriptors;
    case platform::LocalLimit::Ports: return kCauseLocalPorts;
    case platform::LocalLimit::Memory: return kCauseLocalMemory;
    case platform::LocalLimit::None: break;
    }
    if (r == NetResult::Refused) return kCauseRefused;
    if (r == NetResult::TimedOut) return kCauseTimeout;
    if (r == NetResult::Closed) return kCauseReset;
    return kCauseUnreachable;
}

// Restarts both the phase's clock and its time-out. The phase that ends must be recorded before
// this call, because phase_us is overwritten here.
void enter(Session& s, State state, int phase, int64_t now) {
    s.state = state;
    s.phase = phase;
    s.phase_us = now;
    s.deadline_us = now + g_load.options.timeout_us;
}

// Every handle is watched for reading; a change of the rest costs a call.
bool watch(Worker& w, int index, Session& s, bool far, bool want_write) {
    // 0 means not yet known to the poller, 1 watched for reading, 2 for reading and writing. The
    // first call therefore adds the handle and later ones change it, and a call that asks for what
    // is already set costs nothing.
    uint8_t& now = far ? s.far_watched : s.watched;
    uint8_t wanted = want_write ? 2 : 1;
    if (now == wanted) return true;
    platform::Handle h = far ? s.far : s.handle;
    bool ok = now == 0 ? platform::events_add(w.poller, h, true, want_write, tag_of(index, far))
                       : platform::events_watch(w.poller, h, true, want_write, tag_of(index, far));
    now = wanted;
    return ok;
}

// Sends what `out` holds; false when the session failed.
bool flush_out(Worker& w, int index, Session& s) {
    // A send may take only part of the message. On WouldBlock the rest stays in out and the handle
    // is watched for writing, so that on_main calls this again; once all is sent, that watch is
    // dropped.
    while (s.out_sent < s.out_length) {
        size_t moved = 0;
        int error = 0;
        NetResult r = platform::stream_send(s.handle, s.out + s.out_sent, s.out_length - s.out_sent, &moved, &error);
        if (r == NetResult::WouldBlock) return watch(w, index, s, false, true);
        if (r != NetResult::Done) {
            fail(w, s, r == NetResult::Closed ? kCauseReset : kCauseUnreachable, s.phase);
            return false;
        }
        s.out_sent += moved;
    }
    return watch(w, index, s, false, false);
}

bool send_message(Worker& w, int index, Session& s, size_t length) {
    s.out_length = length;
    s.out_sent = 0;
    return flush_out(w, index, s);
}

// Reads what has come into `in`; false when the session failed (closed or
// reset), with the failure counted.
bool receive_in(Worker& w, Session& s) {
    // No reply that the parser still waits for should fill the whole buffer, so a full one counts
    // as a bad reply. It also keeps the receive below from being asked for 0 bytes.
    if (s.in_length == sizeof s.in) {
        fail(w, s, kCauseBadReply, s.phase);
        return false;
    }
    size_t moved = 0;
    int error = 0;
    NetResult r = platform::stream_receive(s.handle, s.in + s.in_length, sizeof s.in - s.in_length, &moved, &error);
    if (r == NetResult::WouldBlock) return true;
    if (r == NetResult::Done) {
        s.in_length += moved;
        return true;
    }
    // Closed without an error code is an orderly end by the other side; anything else counts as a
    // reset.
    fail(w, s, r == NetResult::Closed && error == 0 ? kCauseClosed : kCauseReset, s.phase);
    return false;
}

// Keeps what came behind a reply: with 12 bytes in and a reply of 10, the last 2 move to the front
// for the next step. The ranges may overlap, hence memmove.
void consume(Session& s, size_t n) {
    std::memmove(s.in, s.in + n, s.in_length - n);
    s.in_length -= n;
}

void endpoint_to_socks(const platform::Endpoint& e, socks_wire::SocksAddress* a) {
    *a = socks_wire::SocksAddress{};
    a->type = e.family == 6 ? socks_wire::kAtypIpv6 : socks_wire::kAtypIpv4;
    a->length = e.family == 6 ? 16 : 4;
    std::memcpy(a->bytes, e.address, a->length);
    a->port = e.port;
}

// An address of a reply as an endpoint; an unspecified one means the server's own.
bool socks_to_endpoint(const socks_wire::SocksAddress& a, platform::Endpoint* e) {
    *e = platform::Endpoint{};
    if (a.type == socks_wire::kAtypIpv4 || a.type == socks_wire::kAtypIpv6) {
        e->family = a.type == socks_wire::kAtypIpv4 ? 4 : 6;
        std::memcpy(e->address, a.bytes, a.length);
        e->port = a.port;
        if (platform::is_unspecified(*e)) {
            // Only the address is replaced by the server's; the port in the reply is the one to
            // use and is put back.
            uint16_t port = e->port;
            *e = g_load.server;
            e->port = port;
        }
        return true;
    }
    return false;
}

void begin_data(Worker& w, int index, Session& s, int64_t now);
void echo_step(Worker& w, int index, Session& s, int64_t now, bool readable, bool writable);

// CONNECT names the echo peer. BIND names the listen address with port 0, as the port of the
// coming connection is not known yet. UDP ASSOCIATE names the socket that the datagrams will leave
// from.
void send_request(Worker& w, int index, Session& s, int64_t now) {
    socks_wire::SocksAddress destination;
    uint8_t command = socks_wire::kCommandConnect;
    switch (g_load.options.mode) {
    case Mode::Bind:
        command = socks_wire::kCommandBind;
        endpoint_to_socks(g_load.listen, &destination);
        destination.port = 0;
        break;
    case Mode::Udp: {
        command = socks_wire::kCommandUdpAssociate;
        int error = 0;
        platform::Endpoint at = g_load.listen;
        at.port = 0;
        // The datagram socket has to be open before the request is built, since port 0 lets the
        // system pick the port and local_endpoint then tells which one to announce.
        s.far = platform::datagram_open(at, &error);
        platform::Endpoint local;
        if (s.far < 0 || !platform::local_endpoint(s.far, &local)) {
            platform::LocalLimit l = platform::local_limit_of(error);
            fail(w, s, l == platform::LocalLimit::Descriptors ? kCauseLocalDescriptors : kCauseLocalOther, kPhaseReply);
            return;
        }
        endpoint_to_socks(local, &destination);
        break;
    }
    default: endpoint_to_socks(g_load.tcp_peer, &destination); break;
    }
    // Entered before the send, so that a failure while sending is counted under the reply phase.
    enter(s, State::Reply, kPhaseReply, now);
    size_t n = socks_wire::build_request(command, destination, s.out, sizeof s.out);
    send_message(w, index, s, n);
}

// False when the worker has no free session.
bool begin_session(Worker& w, int64_t scheduled, int64_t now) {
    // The search starts behind the slot taken last and wraps round: with 4 slots and a hint of 3
    // it tries 3, 0, 1, 2. Slots in turn mean that a free one is mostly found early.
    int index = -1;
    for (int i = 0; i < w.capacity; ++i) {
        int at = (w.free_hint + i) % w.capacity;
        if (w.sessions[at].state == State::Free) {
            index = at;
            break;
        }
    }
    if (index < 0) return false;
    w.free_hint = (index + 1) % w.capacity;
    Session& s = w.sessions[index];
    s.handle = s.far = -1;
    s.watched = s.far_watched = 0;
    s.in_length = s.out_length = s.out_sent = s.far_length = 0;
    s.sent = s.received = 0;
    s.first_byte = false;
    s.next_sequence = s.highest_sequence = s.datagrams_back = 0;
    s.any_back = false;
    // Decided once, by the scheduled start. A session begun in the warm-up stays unrecorded even
    // if it ends long after.
    s.recording = scheduled >= w.record_from_us;
    s.scheduled_us = scheduled;
    // The seed changes with the count of starts and the worker's index, so that echoed bytes of
    // one session rarely pass for another's in take_echo. started is raised afterwards.
    s.seed = static_cast<uint32_t>(w.started * 2654435761u + static_cast<uint64_t>(w.index));
    ++w.started;
    ++w.active;
    bump(counters(w).in_flight);
    if (s.recording) bump(counters(w).started);
    const Options& o = g_load.options;
    enter(s, State::Connecting, kPhaseConnect, now);
    if (o.direct && o.mode == Mode::Udp) {
        int error = 0;
        platform::Endpoint at = g_load.listen;
        at.port = 0;
        s.far = platform::datagram_open(at, &error);
        if (s.far < 0) {
            fail(w, s,
                 platform::local_limit_of(error) == platform::LocalLimit::Descriptors ? kCauseLocalDescriptors
                                                                                      : kCauseLocalOther,
                 kPhaseConnect);
            // Still true: a slot was found and the failure is counted. False is kept for a full
            // worker.
            return true;
        }
        s.relay = g_load.udp_peer;
        begin_data(w, index, s, now);
        return true;
    }
    platform::Endpoint source;
    if (o.source_count > 0) {
        // Takes the --source addresses in turn, which spreads the connections over the local ports
        // of each. Port 0 leaves the choice of port to the system.
        source = o.sources[w.source_next++ % o.source_count];
        source.port = 0;
    }
    NetResult r = NetResult::Failed;
    int error = 0;
    s.handle = platform::stream_connect_begin(o.direct ? g_load.tcp_peer : g_load.server, source, &r, &error);
    if (s.handle < 0) {
        fail(w, s, cause_of_connect(r, error), kPhaseConnect);
        return true;
    }
    // A connect under way shows its end as writable; on_connected then asks for the result.
    if (!watch(w, index, s, false, true)) fail(w, s, kCauseLocalOther, kPhaseConnect);
    return true;
}

// Direct sessions have no handshake and go straight on to their data. The others offer a single
// method, so the server's answer can be checked against one value in on_method.
void on_connected(Worker& w, int index, Session& s, int64_t now) {
    int error = 0;
    NetResult r = platform::stream_connect_end(s.handle, &error);
    if (r == NetResult::WouldBlock) return;
    if (r != NetResult::Done) {
        fail(w, s, cause_of_connect(r, error), kPhaseConnect);
        return;
    }
    record(w, s, kPhaseConnect, now - s.phase_us);
    if (g_load.options.direct) {
        begin_data(w, index, s, now);
        return;
    }
    uint8_t method = g_load.options.user_given ? socks_wire::kMethodUserPassword : socks_wire::kNoAuthentication;
    enter(s, State::Method, kPhaseMethod, now);
    send_message(w, index, s, socks_wire::build_greeting(&method, 1, s.out, sizeof s.out));
}

void on_method(Worker& w, int index, Session& s, int64_t now) {
    uint8_t method = 0;
    // Replies may arrive in pieces. On NeedMore the bytes stay in s.in and the scan starts over
    // from the front when more have come; the other reply steps work the same way.
    socks_wire::Scan scan = socks_wire::scan_method_reply(s.in, s.in_length, &method);
    if (scan.parse == socks_wire::Parse::NeedMore) return;
    if (scan.parse != socks_wire::Parse::Complete) {
        fail(w, s, kCauseBadReply, kPhaseMethod);
        return;
    }
    consume(s, scan.size);
    const Options& o = g_load.options;
    uint8_t wanted = o.user_given ? socks_wire::kMethodUserPassword : socks_wire::kNoAuthentication;
    // A server that turns the offer down is told apart from one that picks a method nobody
    // offered, which breaks the protocol.
    if (method != wanted) {
        fail(w, s, method == socks_wire::kMethodRefused ? kCauseNoMethod : kCauseBadReply, kPhaseMethod);
        return;
    }
    record(w, s, kPhaseMethod, now - s.phase_us);
    if (o.user_given) {
        enter(s, State::Auth, kPhaseAuth, now);
        send_message(
            w, index, s,
            socks_wire::build_user_password(socks_wire::kUserPasswordVersion, o.user, o.password, s.out, sizeof s.out));
        return;
    }
    send_request(w, index, s, now);
}

// Status 0 is the only success. The request goes out only after it, as the server expects nothing
// else before.
void on_auth(Worker& w, int index, Session& s, int64_t now) {
    uint8_t status = 0;
    socks_wire::Scan scan = socks_wire::scan_auth_reply(s.in, s.in_length, socks_wire::kUserPasswordVersion, &status);
    if (scan.parse == socks_wire::Parse::NeedMore) return;
    if (scan.parse != socks_wire::Parse::Complete) {
        fail(w, s, kCauseBadReply, kPhaseAuth);
        return;
    }
    consume(s, scan.size);
    if (status != 0) {
        fail(w, s, kCauseAuthRefused, kPhaseAuth);
        return;
    }
    record(w, s, kPhaseAuth, now - s.phase_us);
    send_request(w, index, s, now);
}

// A reply (the first or BIND's second); false while it is incomplete or
// when the session failed.
bool take_reply(Worker& w, Session& s, socks_wire::Reply* reply) {
    // Removes one reply only. A server may send BIND's second reply right behind the first, and
    // then it stays in s.in for on_second_reply.
    socks_wire::Scan scan = socks_wire::scan_reply(s.in, s.in_length, reply);
    if (scan.parse == socks_wire::Parse::NeedMore) return false;
    if (scan.parse != socks_wire::Parse::Complete) {
        fail(w, s, kCauseBadReply, s.phase);
        return false;
    }
    consume(s, scan.size);
    if (reply->rep != socks_wire::kRepSucceeded) {
        // Reply codes follow on from kCauseRep: code 1 is kCauseRep itself, code 5 is kCauseRep +
        // 4.
        fail(w, s, kCauseRep + reply->rep - 1, s.phase);
        return false;
    }
    return true;
}

// Ends the request phase. UDP takes its relay address from the reply, BIND opens its second
// connection to the bound address, and the other modes need nothing from it beyond success.
void on_reply(Worker& w, int index, Session& s, int64_t now) {
    socks_wire::Reply reply;
    if (!take_reply(w, s, &reply)) return;
    record(w, s, kPhaseReply, now - s.phase_us);
    Mode mode = g_load.options.mode;
    if (mode == Mode::Udp) {
        if (!socks_to_endpoint(reply.bound, &s.relay)) {
            fail(w, s, kCauseBadReply, kPhaseReply);
            return;
        }
    }
    if (mode == Mode::Bind) {
        platform::Endpoint bound;
        if (!socks_to_endpoint(reply.bound, &bound)) {
            fail(w, s, kCauseBadReply, kPhaseReply);
            return;
        }
        // The second reply is timed from here, so its figure includes the connect to the bound
        // address that brings it about.
        enter(s, State::BindConnecting, kPhaseSecondReply, now);
        NetResult r = NetResult::Failed;
        int error = 0;
        platform::Endpoint from = g_load.listen;
        from.port = 0;
        s.far = platform::stream_connect_begin(bound, from, &r, &error);
        if (s.far < 0) {
            int cause = cause_of_connect(r, error);
            fail(w, s, cause, kPhaseSecondReply);
            return;
        }
        watch(w, index, s, true, true);
        // The main connection stays watched for reading, as the second reply can arrive before the
        // far connect is seen to be done.
        watch(w, index, s, false, false);
        return;
    }
    begin_data(w, index, s, now);
}

// Picks the data part for the mode; the default serves both connect and bind sessions. A direct
// session also arrives here, without a handshake behind it.
void begin_data(Worker& w, int index, Session& s, int64_t now) {
    switch (g_load.options.mode) {
    case Mode::Hold:
        enter(s, State::Held, kPhaseHeld, now);
        s.deadline_us = 0;
        {
            // Raises the shared peak without a lock. If another worker was faster, the exchange
            // fails and reloads peak: with open 120 and peak 118, a peak that has become 121 ends
            // the loop and is left alone.
            uint64_t open = g_load.open_now.fetch_add(1, std::memory_order_relaxed) + 1;
            uint64_t peak = g_load.open_peak.load(std::memory_order_relaxed);
            while (open > peak && !g_load.open_peak.compare_exchange_weak(peak, open, std::memory_order_relaxed)) {
            }
        }
        watch(w, index, s, false, false);
        return;
    case Mode::Stream:
        enter(s, State::Stream, kPhaseFirstByte, now);
        watch(w, index, s, false, g_load.options.direction != Direction::Down);
        return;
    case Mode::Udp:
        enter(s, State::Udp, kPhaseRoundTrip, now);
        // 0 switches the time-out off: an association lasts as long as its datagrams do, and sweep
        // ends it.
        s.deadline_us = 0;
        if (s.handle >= 0) watch(w, index, s, false, false);
        watch(w, index, s, true, false);
        return;
    default:
        enter(s, State::Echo, kPhaseFirstByte, now);
        // With nothing to echo no byte would ever arrive to end the session, so it is complete at
        // once.
        if (g_load.options.bytes == 0) {
            complete(w, s, now);
            return;
        }
        echo_step(w, index, s, now, false, true);
        return;
    }
}

// Takes echoed bytes from `data`; false when the session ended.
bool take_echo(Worker& w, Session& s, const uint8_t* data, size_t n, int64_t now) {
    if (n == 0) return true;
    uint64_t bytes = g_load.options.bytes;
    // Checks each byte against the pattern at its place in the stream, so lost, repeated or
    // swapped data shows up, and a byte beyond --bytes fails as well.
    for (size_t i = 0; i < n; ++i) {
        if (s.received + i >= bytes || data[i] != pattern_byte(s.seed, s.received + i)) {
            fail(w, s, kCauseCorrupted, s.phase);
            return false;
        }
    }
    if (!s.first_byte) {
        s.first_byte = true;
        record(w, s, kPhaseFirstByte, now - s.phase_us);
        // Later failures then count under data instead of first byte. phase_us stays, as only the
        // name of the phase changes.
        s.phase = kPhaseData;
    }
    s.received += n;
    if (s.recording) bump(counters(w).bytes_received, n);
    s.deadline_us = now + g_load.options.timeout_us;
    // Each arrival pushes the deadline back, so the time-out bounds the silence between pieces and
    // not the whole transfer.
    if (s.received == bytes) {
        complete(w, s, now);
        return false;
    }
    return true;
}

// Sends its pattern and takes the echo in turns, without waiting for all to be sent first. At most
// 4 reads of 16384 bytes are made a call, so that one busy session does not hold up the others.
void echo_step(Worker& w, int index, Session& s, int64_t now, bool readable, bool writable) {
    uint64_t bytes = g_load.options.bytes;
    uint8_t chunk[kChunk];
    // What came before the echo began (bytes behind the reply) counts first.
    if (s.in_length > 0) {
        size_t n = s.in_length;
        // Cleared before the bytes are handed on, so they are not taken a second time on the next
        // call; the data itself still lies in s.in.
        s.in_length = 0;
        if (!take_echo(w, s, s.in, n, now)) return;
    }
    while (writable && s.sent < bytes) {
        size_t n = bytes - s.sent < kChunk ? static_cast<size_t>(bytes - s.sent) : kChunk;
        for (size_t i = 0; i < n; ++i) chunk[i] = pattern_byte(s.seed, s.sent + i);
        size_t moved = 0;
        int error = 0;
        NetResult r = platform::stream_send(s.handle, chunk, n, &moved, &error);
        if (r == NetResult::WouldBlock) break;
        if (r != NetResult::Done) {
            fail(w, s, kCauseReset, s.phase);
            return;
        }
        s.sent += moved;
        if (s.recording) bump(counters(w).bytes_sent, moved);
    }
    // Only when the poller said so: a receive that finds nothing costs a call.
    for (int reads = 0; readable && reads < 4; ++reads) {
        size_t moved = 0;
        int error = 0;
        NetResult r = platform::stream_receive(s.handle, chunk, sizeof chunk, &moved, &error);
        if (r == NetResult::WouldBlock) break;
        if (r != NetResult::Done) {
            fail(w, s, r == NetResult::Closed && error == 0 ? kCauseClosed : kCauseReset, s.phase);
            return;
        }
        if (!take_echo(w, s, chunk, moved, now)) return;
        if (moved < sizeof chunk) break;
    }
    // Write interest ends with the last byte sent. An idle socket is nearly always writable, and
    // watching it would wake the loop for nothing.
    watch(w, index, s, false, s.sent < bytes);
}

void stream_step(Worker& w, int index, Session& s, int64_t now, bool readable, bool writable) {
    // Built once, on the first call in the process, and then only read, so the workers can share
    // it; the language makes that first construction safe between threads. Streaming counts bytes
    // and does not compare them.
    static const struct Block {
        uint8_t bytes[65536];
        Block() {
            for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = pattern_byte(0, i);
        }
    } block;
    Direction d = g_load.options.direction;
    bool progress = false;
    if (writable && d != Direction::Down) {
        // Four blocks at most a call, 262144 bytes, then other sessions get their turn. The window
        // is tested before each send, so what is unanswered can pass it by less than one block.
        for (int writes = 0; writes < 4; ++writes) {
            // Both ways, at most kStreamWindow unanswered: a relay that moves one
            // direction at a time would otherwise stall with every buffer full.
            if (d == Direction::Both && s.sent - s.received >= kStreamWindow) break;
            size_t moved = 0;
            int error = 0;
            NetResult r = platform::stream_send(s.handle, block.bytes, sizeof block.bytes, &moved, &error);
            if (r == NetResult::WouldBlock) break;
            if (r != NetResult::Done) {
                fail(w, s, kCauseReset, s.phase);
                return;
            }
            s.sent += moved;
            progress = progress || moved > 0;
            if (s.recording) bump(counters(w).bytes_sent, moved);
        }
    }
    if (readable) {
        uint8_t chunk[65536];
        for (int reads = 0; reads < 4; ++reads) {
            size_t moved = 0;
            int error = 0;
            NetResult r = platform::stream_receive(s.handle, chunk, sizeof chunk, &moved, &error);
            if (r == NetResult::WouldBlock) break;
            if (r != NetResult::Done) {
                fail(w, s, r == NetResult::Closed && error == 0 ? kCauseClosed : kCauseReset, s.phase);
                return;
            }
            // Nothing is to come back when data only goes up, so any byte means the far side is
            // not doing what was asked.
            if (d == Direction::Up) {
                fail(w, s, kCauseCorrupted, s.phase);
                return;
            }
            if (!s.first_byte) {
                s.first_byte = true;
                record(w, s, kPhaseFirstByte, now - s.phase_us);
            }
            s.received += moved;
            progress = true;
            if (s.recording) bump(counters(w).bytes_received, moved);
        }
    }
    // Either direction counts as a sign of life, so only a session in which nothing moves at all
    // for the whole time-out fails.
    if (progress) s.deadline_us = now + g_load.options.timeout_us;
    // With the window full, writable means nothing to do: not watched for it.
    watch(w, index, s, false, d != Direction::Down && !(d == Direction::Both && s.sent - s.received >= kStreamWindow));
}

constexpr size_t kStampSize = 16;  // sequence and scheduled send time, in the datagram's data

// What an association sends: -r a second for --duration.
uint64_t udp_datagram_count() {
    const Options& o = g_load.options;
    // 50 a second for 10 s make 500. llround takes halves away from zero: 0.25 a second for 10 s
    // is 2.5 and gives 3 datagrams.
    return static_cast<uint64_t>(std::llround(o.rate * static_cast<double>(o.duration_us) / 1e6));
}

// Called from sweep, about once a millisecond, and sends whatever has fallen due, at most 64
// datagrams a call, so a session that is behind catches up in steps.
void udp_send_due(Worker& w, Session& s, int64_t now) {
    if (s.state != State::Udp) return;
    const Options& o = g_load.options;
    uint8_t datagram[65536 + socks_wire::kUdpHeaderMax];
    for (int sends = 0; sends < 64; ++sends) {
        // On the session's own schedule from its start: datagrams due while the
        // association was set up go at once, and their wait counts in their time.
        int64_t at = s.scheduled_us + static_cast<int64_t>(static_cast<double>(s.next_sequence) * 1e6 / o.rate);
        // At 50 a second datagram 3 is due 60000 µs after the scheduled start. The time is worked
        // out from the sequence and not added up, so rounding does not pile up.
        if (at > now || s.next_sequence >= udp_datagram_count()) return;
        size_t header = 0;
        if (!o.direct) {
            socks_wire::SocksAddress to;
            endpoint_to_socks(g_load.udp_peer, &to);
            header = socks_wire::build_udp_header(0, to, datagram, sizeof datagram);
        }
        uint8_t* data = datagram + header;
        uint64_t sequence = s.next_sequence++;
        // memcpy because data may stand at any offset: behind an IPv4 header it starts at byte 10.
        // The stamp is the due time at, so a late send shows in the round trip. Both go in the
        // machine's own byte order, which is fine as the datagram returns to this process.
        std::memcpy(data, &sequence, 8);
        std::memcpy(data + 8, &at, 8);
        for (size_t i = kStampSize; i < o.bytes; ++i) data[i] = pattern_byte(s.seed, i);
        int error = 0;
        NetResult r = platform::datagram_send(s.far, datagram, header + o.bytes, s.relay, &error);
        if (r == NetResult::WouldBlock) {
            // The socket's buffer is full: the same datagram, late, next turn.
            --s.next_sequence;
            return;
        }
        // One that failed is sent and lost, as far as the relay is concerned.
        if (s.recording) bump(counters(w).datagrams_sent);
        if (r == NetResult::Done && s.recording) bump(counters(w).bytes_sent, o.bytes);
    }
}

// Reads up to 64 datagrams and sorts them: strangers are passed over uncounted, malformed ones go
// to datagrams_bad, and the rest are counted and timed.
void udp_receive(Worker& w, Session& s, int64_t now) {
    const Options& o = g_load.options;
    uint8_t datagram[65536 + socks_wire::kUdpHeaderMax];
    for (int reads = 0; reads < 64; ++reads) {
        size_t moved = 0;
        platform::Endpoint from;
        int error = 0;
        NetResult r = platform::datagram_receive(s.far, datagram, sizeof datagram, &moved, &from, &error);
        if (r != NetResult::Done) return;
        if (!platform::same_address(from, s.relay) || from.port != s.relay.port) continue;  // not the relay's
        const uint8_t* data = datagram;
        size_t size = moved;
        if (!o.direct) {
            socks_wire::UdpHeader header;
            socks_wire::Scan scan = socks_wire::scan_udp_header(datagram, moved, &header);
            platform::Endpoint source;
            // Requests go out with fragment number 0, so an answer in fragments is refused, as is
            // one whose header does not name the echo peer as its source.
            if (scan.parse != socks_wire::Parse::Complete || header.frag != 0 ||
                !socks_to_endpoint(header.address, &source) || !platform::same_address(source, g_load.udp_peer) ||
                source.port != g_load.udp_peer.port) {
                if (s.recording) bump(counters(w).datagrams_bad);
                continue;
            }
            data += header.data_offset;
            size -= header.data_offset;
        }
        uint64_t sequence = 0;
        int64_t at = 0;
        // The exact size is checked first; with --bytes at 16 or more it also guarantees that both
        // stamps can be read.
        bool good = size == o.bytes;
        if (good) {
            std::memcpy(&sequence, data, 8);
            std::memcpy(&at, data + 8, 8);
            // A sequence that was not sent yet cannot be an echo.
            good = sequence < s.next_sequence;
            for (size_t i = kStampSize; good && i < size; ++i) good = data[i] == pattern_byte(s.seed, i);
        }
        if (!good) {
            if (s.recording) bump(counters(w).datagrams_bad);
            continue;
        }
        // Reordered means lower than the highest seen: in the order 0, 2, 1, 3 only 1 counts. A
        // repeat of the highest does not count here but does count as received.
        if (s.any_back && sequence < s.highest_sequence && s.recording) bump(counters(w).datagrams_reordered);
        if (!s.any_back || sequence > s.highest_sequence) s.highest_sequence = sequence;
        s.any_back = true;
        ++s.datagrams_back;
        if (s.recording) {
            bump(counters(w).datagrams_received);
            bump(counters(w).bytes_received, size);
        }
        record(w, s, kPhaseRoundTrip, now - at);
    }
}

// Runs only once the far connection is up, as on_far sets SecondReply then. From here the session
// echoes like a connect session, with this worker playing the peer on the far handle.
void on_second_reply(Worker& w, int index, Session& s, int64_t now) {
    socks_wire::Reply reply;
    if (!take_reply(w, s, &reply)) return;
    record(w, s, kPhaseSecondReply, now - s.phase_us);
    enter(s, State::Echo, kPhaseFirstByte, now);
    if (g_load.options.bytes == 0) {
        complete(w, s, now);
        return;
    }
    echo_step(w, index, s, now, false, true);
}

void on_far(Worker& w, int index, Session& s, int64_t now, const platform::Event& e) {
    if (s.state == State::Udp || s.state == State::Draining) {
        udp_receive(w, s, now);
        // While draining, the last answer ends the session at once instead of at the deadline.
        if (s.state == State::Draining && s.datagrams_back >= s.next_sequence) complete(w, s, now);
        return;
    }
    if (s.state == State::BindConnecting) {
        if (!e.writable) return;
        int error = 0;
        NetResult r = platform::stream_connect_end(s.far, &error);
        if (r == NetResult::WouldBlock) return;
        if (r != NetResult::Done) {
            fail(w, s, cause_of_connect(r, error), kPhaseSecondReply);
            return;
        }
        // Set directly and not through enter, so that the clock and the deadline of the second
        // reply go on from the first reply.
        s.state = State::SecondReply;
        watch(w, index, s, true, false);
        // A second reply that is already in the buffer raises no further event, so it has to be
        // looked at here.
        if (s.in_length > 0) on_second_reply(w, index, s, now);
        return;
    }
    // The far end of a BIND: echoes what comes, as the peer the server bound for.
    if (s.state != State::SecondReply && s.state != State::Echo) return;
    if (s.far_length > 0 || e.readable) {
        // Reads only when the buffer is empty, so nothing unsent is overwritten. If the far side
        // is slow to take the echo, reading stops until the rest has gone.
        if (s.far_length == 0) {
            int error = 0;
            NetResult r = platform::stream_receive(s.far, s.far_buffer, sizeof s.far_buffer, &s.far_length, &error);
            if (r == NetResult::WouldBlock) return;
            if (r != NetResult::Done) {
                // The server ends the far connection only after the session's own end.
                fail(w, s, r == NetResult::Closed && error == 0 ? kCauseClosed : kCauseReset, s.phase);
                return;
            }
        }
        size_t moved = 0;
        int error = 0;
        NetResult r = platform::stream_send(s.far, s.far_buffer, s.far_length, &moved, &error);
        if (r != NetResult::Done && r != NetResult::WouldBlock) {
            fail(w, s, kCauseReset, s.phase);
            return;
        }
        std::memmove(s.far_buffer, s.far_buffer + moved, s.far_length - moved);
        s.far_length -= moved;
        // Watched for writing only while echoed bytes are left over.
        watch(w, index, s, true, s.far_length > 0);
    }
}

void on_main(Worker& w, int index, Session& s, int64_t now, const platform::Event& e) {
    if (s.state == State::Connecting) {
        if (e.writable) on_connected(w, index, s, now);
        return;
    }
    // The rest of a message goes out before any reply is looked at, since no answer is due to a
    // request that is only half sent.
    if (s.out_sent < s.out_length) {
        if (!e.writable || !flush_out(w, index, s)) return;
    }
    switch (s.state) {
    case State::Method:
    case State::Auth:
    case State::Reply:
    case State::SecondReply:
    case State::BindConnecting:
        if (!e.readable) return;
        // One receive, then the step for the state. A step that finds the reply incomplete simply
        // returns and is called again with more bytes.
        if (!receive_in(w, s)) return;
        if (s.state == State::Method) {
            on_method(w, index, s, now);
        } else if (s.state == State::Auth) {
            on_auth(w, index, s, now);
        } else if (s.state == State::Reply) {
            on_reply(w, index, s, now);
        } else if (s.state == State::SecondReply) {
            on_second_reply(w, index, s, now);
        }
        // BindConnecting: the second reply may come before our side sees its
        // connect done; it waits in `in`.
        return;
    case State::Echo: echo_step(w, index, s, now, e.readable, e.writable); return;
    case State::Stream: stream_step(w, index, s, now, e.readable, e.writable); return;
    case State::Held:
    case State::Udp:
    case State::Draining: {
        // Nothing may come on a held connection or an association's TCP one.
        uint8_t junk[64];
        size_t moved = 0;
        int error = 0;
        // The read is there to notice the end of the connection. An association lives only as long
        // as its TCP connection (RFC 1928), so a close here fails the udp session too.
        NetResult r = platform::stream_receive(s.handle, junk, sizeof junk, &moved, &error);
        if (r == NetResult::WouldBlock) return;
        int phase = s.state == State::Held ? kPhaseHeld : kPhaseData;
        if (r == NetResult::Done) {
            fail(w, s, kCauseBadReply, phase);
        } else {
            fail(w, s, r == NetResult::Closed && error == 0 ? kCauseClosed : kCauseReset, phase);
        }
        return;
    }
    default: return;
    }
}

// Time-outs and the ends of held, streaming and udp sessions.
void sweep(Worker& w, int64_t now, bool udp) {
    // Visits each slot, which is why worker_run calls it at intervals and not each turn. Sessions
    // still in their handshake or echo are not cut off at end_us; they finish or run into their
    // own deadline.
    for (int i = 0; i < w.capacity; ++i) {
        Session& s = w.sessions[i];
        if (s.state == State::Free) continue;
        // An association ends when it has sent its datagrams, or at the end.
        bool udp_done = s.state == State::Udp && (s.next_sequence >= udp_datagram_count() || now >= w.end_us);
        if (now >= w.end_us || udp_done) {
            if (s.state == State::Held || s.state == State::Stream) {
                // A stream that was to receive and never saw a byte has not worked, so it counts
                // as timed out and not as completed with a rate of 0.
                if (s.state == State::Stream && !s.first_byte && g_load.options.direction != Direction::Up) {
                    fail(w, s, kCauseTimeout, kPhaseFirstByte);
                } else {
                    complete(w, s, now);
                }
                continue;
            }
            if (s.state == State::Udp) {
                s.state = State::Draining;
                // The last answers get the time-out but no more than 1 s: with --timeout 5 the
                // wait is 1000000 µs, with 0.5 it is 500000. The state changes to Draining, so the
                // deadline is set once and sending stops.
                int64_t wait = g_load.options.timeout_us < 1000000 ? g_load.options.timeout_us : 1000000;
                s.deadline_us = now + wait;
                if (s.datagrams_back >= s.next_sequence) {
                    complete(w, s, now);
                    continue;
                }
            }
        }
        if (udp && s.state == State::Udp) udp_send_due(w, s, now);
        if (s.deadline_us != 0 && now >= s.deadline_us) {
            if (s.state == State::Draining) {
                // Answers missing at the end of the wait are lost datagrams, not a failed session.
                complete(w, s, now);
            } else {
                fail(w, s, kCauseTimeout, s.phase);
            }
        }
    }
}

}  // namespace

// Allocates without exceptions, so a shortage comes back as false. The poller is opened once and
// kept on later calls, while the sessions are replaced; none may be open at that moment, or its
// handles would be forgotten.
bool worker_prepare(Worker& w, int capacity) {
    w.sessions.reset(new (std::nothrow) Session[static_cast<size_t>(capacity)]);
    w.stream_rates.reset(new (std::nothrow) double[static_cast<size_t>(capacity) * 4]);
    if (!w.sessions || !w.stream_rates) return false;
    w.capacity = capacity;
    if (w.poller < 0) w.poller = platform::events_open();
    return w.poller >= 0;
}

// Clears the results of the last run. in_flight is left out, as close_session has brought it back
// down by the time a run ends; quota, schedule and time limits are left to the caller. started has
// to go to 0, because the quota is counted against it.
void worker_reset(Worker& w) {
    Counters& c = w.counters;
    for (auto* a : {&c.started, &c.completed, &c.failed, &c.bytes_sent, &c.bytes_received, &c.datagrams_sent,
                    &c.datagrams_received, &c.datagrams_reordered, &c.datagrams_bad}) {
        a->store(0, std::memory_order_relaxed);
    }
    for (auto& row : c.failures) {
        for (auto& n : row) n.store(0, std::memory_order_relaxed);
    }
    for (auto& h : w.phases) histogram_clear(h);
    w.stream_rate_count = 0;
    w.started = 0;
    w.pause_until_us = 0;
    w.done.store(false);
}

// One turn of the loop: start what is due, check for the end, sweep, wait, handle events. It
// returns once the worker has nothing left to do or stop_us has passed, with each session closed.
void worker_run(Worker* worker) {
    Worker& w = *worker;
    const Options& o = g_load.options;
    int64_t cpu_start = platform::thread_cpu_microseconds();
    int64_t wall_start = platform::monotonic_microseconds();
    bool udp = o.mode == Mode::Udp;
    int64_t next_sweep = 0;
    platform::Event events[256];
    for (;;) {
        int64_t now = platform::monotonic_microseconds();
        bool stopping = g_load.stop.load(std::memory_order_relaxed);
        // A stop moves both limits to now, so held and streaming sessions complete in this turn's
        // sweep and the others run out. The comparison makes this happen only once.
        if (stopping && w.stop_starting_us > now) {
            w.stop_starting_us = now;
            if (w.end_us > now) w.end_us = now;
        }
        bool quota_left = w.quota == 0 || w.started < w.quota;
        // A late session still starts when its scheduled start lies before the end.
        if (quota_left && (w.open_model || now < w.stop_starting_us)) {
            if (w.open_model) {
                int64_t scheduled = 0;
                // With no free slot the due starts stay in the schedule and begin later under
                // their old time, so the delay shows in their session time. The active count is
                // checked first, which is why the result of begin_session can be ignored.
                while (w.active < w.capacity && (w.quota == 0 || w.started < w.quota) &&
                       next_scheduled(w.schedule) < w.stop_starting_us && take_due(w.schedule, now, &scheduled)) {
                    begin_session(w, scheduled, now);
                }
            } else {
                // At most one round of starts a turn, so that events and
                // time-outs are served even while every start fails at once.
                for (int starts = 0; starts < w.concurrency && now >= w.pause_until_us && w.active < w.concurrency &&
                                     (w.quota == 0 || w.started < w.quota);
                     ++starts) {
                    // False means no free slot, and trying again in this turn would change
                    // nothing.
                    if (!begin_session(w, now, now)) break;
                }
            }
        }
        // No more starts: time up, quota used, or the next scheduled one lies past the limit.
        bool starting_over = now >= w.stop_starting_us || !(w.quota == 0 || w.started < w.quota) ||
                             (w.open_model && next_scheduled(w.schedule) >= w.stop_starting_us);
        if (starting_over && w.active == 0 && now >= w.end_us) break;
        // Hold and stream runs go on to end_us even with no session left; the other modes are done
        // with their last session.
        if (starting_over && w.active == 0 && o.mode != Mode::Hold && o.mode != Mode::Stream) break;
        // The last resort for sessions that neither finish nor time out by then: each counts as
        // timed out in its phase, and its handles are closed.
        if (now >= w.stop_us) {
            for (int i = 0; i < w.capacity; ++i) {
                if (w.sessions[i].state != State::Free) fail(w, w.sessions[i], kCauseTimeout, w.sessions[i].phase);
            }
            break;
        }
        // Each 1 ms for udp, whose sends hang on it, else each 10 ms. Past end_us it runs each
        // turn, so that ended sessions do not linger.
        if (now >= next_sweep || now >= w.end_us) {
            sweep(w, now, udp);
            next_sweep = now + (udp ? 1000 : 10000);
        }
        int wait_ms = 10;
        if (w.open_model && !starting_over) {
            int64_t until = next_scheduled(w.schedule) - now;
            // Rounded up to whole milliseconds, so the wait does not end just before the start is
            // due: 2500 µs give 3 ms. A start that is already due gives 0, and 10 ms is the most,
            // which keeps the sweep on time.
            wait_ms = until <= 0 ? 0 : until < 10000 ? static_cast<int>((until + 999) / 1000) : 10;
        }
        if (udp) wait_ms = 1;
        int n = platform::events_wait(w.poller, events, 256, wait_ms);
        if (n <= 0) continue;
        // Read again because the wait may have taken up to 10 ms, which would otherwise be missing
        // from the times recorded below.
        now = platform::monotonic_microseconds();
        for (int i = 0; i < n; ++i) {
            // Undoes tag_of: tag 7 is session 3, far handle; tag 6 is the same session's main one.
            int index = static_cast<int>(events[i].tag / 2);
            if (index >= w.capacity) continue;
            Session& s = w.sessions[index];
            // An earlier event of this batch may have closed the session. Slots are filled only at
            // the top of the loop, so an old event cannot reach a new session here.
            if (s.state == State::Free) continue;
            if (events[i].tag & 1) {
                on_far(w, index, s, now, events[i]);
            } else {
                on_main(w, index, s, now, events[i]);
            }
        }
    }
    w.cpu_us = platform::thread_cpu_microseconds() - cpu_start;
    w.wall_us = platform::monotonic_microseconds() - wall_start;
    // Stored last, so a thread that sees done as true also sees the two times written before it.
    w.done.store(true);
}

}  // namespace load
