/*
 * Runs the checker's far end as an event loop over CheckState: pump collects the open handles,
 * waits once, and gives each ready one a single step in a serve_ function. start_peers has to come
 * first, and begin_record separates one check's traffic from the next. Accepted streams live in
 * fixed echo slots, where a negative handle means free, while their Accepted records outlive the
 * close for later questions. drive repeats pump around one Transfer until it finishes, fails, is
 * closed or stalls. The data is a pattern computed from offset and seed, so either side can check
 * it without keeping a copy.
 */
#include "check/peers.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "check/byte_log.h"
#include "check/texts.h"
#include "platform/clock.h"
#include "platform/readiness.h"

namespace check {
namespace {

// The most a transfer sends from memory or receives in one step. serve_transfer_read also fills
// s.expected up to this length, so that buffer must not be smaller than s.block.
constexpr size_t kBlock = sizeof CheckState::block;

void close_echo(EchoConnection& e) {
    platform::close_handle(e.handle);
    e.handle = -1;
    e.head = e.length = 0;
    e.end_seen = false;
    e.marker_sent = 0;
    e.sink = false;
    e.sunk = 0;
    e.record = -1;
    e.shut_after = 0;
}

// The flag is kept twice: the slot's copy steers pump and the marker, the record's copy is still
// readable after close_echo has wiped the slot.
void note_end(CheckState& s, EchoConnection& e) {
    e.end_seen = true;
    if (e.record >= 0) s.accepted[e.record].end_seen = true;
}

void serve_echo_read(CheckState& s, EchoConnection& e) {
    if (e.record >= 0 && s.accepted[e.record].shut) {
        // After its own end the peer only takes and counts.
        size_t moved = 0;
        int error = 0;
        platform::NetResult r = platform::stream_receive(e.handle, s.sink_block, sizeof s.sink_block, &moved, &error);
        if (r == platform::NetResult::Done) {
            s.accepted[e.record].after_shut += moved;
        } else if (r != platform::NetResult::WouldBlock) {
            // This branch has to close the slot itself: marker_sent was set to full at the
            // shutdown, so pump no longer asks for writes and serve_echo_write would not get to
            // it.
            note_end(s, e);
            close_echo(e);
        }
        return;
    }
    // Ring arithmetic, for a ring of 8: with head 2 and length 3, free_at is 5 and 3 bytes fit
    // before the edge, the other 2 free ones waiting for a later call. With head 6 and length 4
    // the data wraps, free_at is 2 and all 4 free bytes are contiguous.
    size_t free_at = (e.head + e.length) % kEchoRing;
    size_t room = kEchoRing - e.length;
    size_t contiguous = free_at >= e.head ? kEchoRing - free_at : room;
    // Matters when the ring is full: free_at then equals head, which looks like an empty ring, and
    // only room, being 0, tells them apart.
    if (contiguous > room) contiguous = room;
    if (contiguous == 0) return;
    size_t moved = 0;
    int error = 0;
    platform::NetResult r = logged::stream_receive(s, e.handle, e.ring + free_at, contiguous, &moved, &error);
    if (r == platform::NetResult::Done) {
        e.length += moved;
    } else if (r == platform::NetResult::Closed) {
        // The handle stays open here, since the ring may still hold bytes to echo and the end
        // marker has to follow them. serve_echo_write closes it afterwards.
        note_end(s, e);
    } else if (r != platform::NetResult::WouldBlock) {
        // A reset is an end too.
        note_end(s, e);
        close_echo(e);
    }
}

// A sink takes kSinkBytes, then answers kSinkMarker and closes.
void serve_sink_read(CheckState& s, EchoConnection& e) {
    size_t moved = 0;
    int error = 0;
    platform::NetResult r =
        s.discard_open ? logged::discard_received(s, e.handle, size_t{1} << 20, &moved, &error)
                       : logged::stream_receive(s, e.handle, s.sink_block, sizeof s.sink_block, &moved, &error);
    // For a sink, the record's echoed counts bytes taken in, not sent back. Reaching kSinkBytes
    // sets only the slot's end_seen, not the record's: pump then stops reading and
    // serve_echo_write sends the answer. A peer that ends earlier is closed without one.
    if (r == platform::NetResult::Done) {
        e.sunk += moved;
        if (e.record >= 0) s.accepted[e.record].echoed += moved;
        if (e.sunk >= kSinkBytes) e.end_seen = true;
    } else if (r != platform::NetResult::WouldBlock) {
        close_echo(e);
    }
}

void serve_echo_write(CheckState& s, EchoConnection& e) {
    size_t moved = 0;
    int error = 0;
    platform::NetResult r = platform::NetResult::Done;
    // Buffered data goes before the marker, which is tried only once the ring is empty. In a ring
    // of 8 with head 6 and length 4, this call offers 2 bytes up to the edge; when both go, head
    // becomes 0 and the next call sends the remaining 2.
    if (e.length > 0) {
        size_t contiguous = e.head + e.length > kEchoRing ? kEchoRing - e.head : e.length;
        r = logged::stream_send(s, e.handle, e.ring + e.head, contiguous, &moved, &error);
        e.head = (e.head + moved) % kEchoRing;
        e.length -= moved;
        if (e.record >= 0) s.accepted[e.record].echoed += moved;
    } else if (e.end_seen && e.marker_sent < kEndMarkerLength) {
        // A sink's answer is as long as the echo's marker.
        const char* marker = e.sink ? kSinkMarker : kEndMarker;
        r = logged::stream_send(s, e.handle, marker + e.marker_sent, kEndMarkerLength - e.marker_sent, &moved, &error);
        // A partly sent marker resumes from here at the next writable round.
        e.marker_sent += moved;
    }
    if (r != platform::NetResult::Done && r != platform::NetResult::WouldBlock) {
        // The peer reset the connection before its end was read here.
        if (!e.end_seen && !e.sink) note_end(s, e);
        close_echo(e);
        return;
    }
    if (e.length == 0 && e.end_seen && e.marker_sent == kEndMarkerLength) close_echo(e);
    // The peer's early end: once at least shut_after bytes are echoed and the ring is empty, only
    // the sending side closes. Later input goes to the counting branch of serve_echo_read. The
    // handle is tested again because the line above may just have closed the slot.
    if (e.handle >= 0 && e.shut_after > 0 && e.length == 0 && e.record >= 0 && !s.accepted[e.record].shut &&
        s.accepted[e.record].echoed >= e.shut_after) {
        platform::stream_shutdown_sending(e.handle);
        s.accepted[e.record].shut = true;
        e.marker_sent = kEndMarkerLength;  // nothing more goes out
    }
}

void serve_transfer_write(CheckState& s, Transfer& t) {
    uint64_t left = t.to_send - t.sent;
    size_t moved = 0;
    platform::NetResult r;
    // Each call stops at the end of the file, and the next one starts over at its beginning: when
    // t.sent is kPatternFileSize + 10, at is 10 and at most kPatternFileSize - 10 bytes go out.
    if (t.file >= 0) {
        // The file's bytes over and over: what the sink takes is counted, not compared.
        uint64_t at = t.sent % kPatternFileSize;
        uint64_t room = kPatternFileSize - at;
        size_t count = static_cast<size_t>(left < room ? left : room);
        r = logged::send_file_bytes(s, t.handle, t.file, at, count, &moved, &t.error);
    } else {
        size_t count = left < kBlock ? static_cast<size_t>(left) : kBlock;
        // The bytes are made afresh from t.sent on each call, so after a partial send nothing has
        // to be kept: the unsent rest is simply generated again. That also lets s.block be shared
        // with the reading side.
        fill_pattern(t.sent, t.seed, s.block, count);
        r = logged::stream_send(s, t.handle, s.block, count, &moved, &t.error);
    }
    if (r == platform::NetResult::Done) {
        t.sent += moved;
        if (moved > 0) t.last_progress_ms = platform::monotonic_milliseconds();
    } else if (r != platform::NetResult::WouldBlock) {
        t.failed = true;
    }
    if (t.sent == t.to_send && t.shut_after_send && !t.shut) {
        platform::stream_shutdown_sending(t.handle);
        t.shut = true;
    }
}

void serve_transfer_read(CheckState& s, Transfer& t) {
    size_t moved = 0;
    platform::NetResult r = logged::stream_receive(s, t.handle, s.block, kBlock, &moved, &t.error);
    if (r == platform::NetResult::Closed) {
        t.end = true;
        return;
    }
    if (r == platform::NetResult::WouldBlock) return;
    if (r != platform::NetResult::Done) {
        t.failed = true;
        return;
    }
    t.last_progress_ms = platform::monotonic_milliseconds();
    uint64_t left = t.to_receive - t.received;
    // Splits what arrived into pattern bytes and what follows them. With to_receive 100, received
    // 90 and moved 20, 10 bytes are compared and 10 go to t.extra.
    size_t in_pattern = left < moved ? static_cast<size_t>(left) : moved;
    // Only the first difference is recorded, as an offset into the whole stream. After it the
    // comparison is skipped but the bytes still count, so a damaged transfer can run to its full
    // length.
    if (in_pattern > 0 && t.mismatch_at == UINT64_MAX) {
        fill_pattern(t.received, t.seed, s.expected, in_pattern);
        for (size_t i = 0; i < in_pattern; ++i) {
            if (s.block[i] != s.expected[i]) {
                t.mismatch_at = t.received + i;
                break;
            }
        }
    }
    t.received += in_pattern;
    // Bytes beyond the capacity of t.extra are dropped without a sign.
    for (size_t i = in_pattern; i < moved && t.extra_length < sizeof t.extra; ++i)
        t.extra[t.extra_length++] = s.block[i];
}

void serve_udp(CheckState& s, platform::Handle udp) {
    size_t moved = 0;
    platform::Endpoint from;
    int error = 0;
    platform::NetResult r = logged::datagram_receive(s, udp, s.datagram, sizeof s.datagram, &moved, &from, &error);
    // Only a tag of the running check counts, and never what the checker sent itself.
    if (r != platform::NetResult::Done || moved == 0 || !s.tag_current[s.datagram[0]] || is_own(s, from)) return;
    // A current tag on bytes that are not its pattern is junk, and goes unanswered.
    for (size_t i = 1; i < moved; ++i) {
        if (s.datagram[i] != pattern_byte(i, s.datagram[0])) return;
    }
    // Only the first datagram of a tag is recorded, but repeats are echoed as well, each to the
    // address it came from.
    Seen& seen = s.seen[s.datagram[0]];
    if (!seen.arrived) {
        seen.tag = s.datagram[0];
        seen.size = moved;
        seen.from = from;
        seen.arrived = true;
    }
    logged::datagram_send(s, udp, s.datagram, moved, from, &error);
}

void accept_on(CheckState& s, platform::Handle listener, bool sink) {
    platform::Endpoint peer;
    platform::Handle h = platform::stream_accept(listener, &peer);
    if (h < 0) return;
    // The echo peer serves the server, never the checker itself; the sink
    // takes the straight transfer of throughput.connect too.
    bool own = is_own_connection(s, peer, listener);
    if (!sink && own) {
        platform::close_handle(h);
        return;
    }
    EchoConnection* e = adopt_echo(s, h, peer);
    if (e == nullptr) {
        ++s.turned_away;
        platform::close_handle(h);
        return;
    }
    // Has to follow adopt_echo, which resets the slot and would clear the flag.
    e->sink = sink;
    if (e->record >= 0) s.accepted[e->record].own = own;
    // The request for an early end is used up by the first echo connection that is not the
    // checker's own; those after it run normally.
    if (!sink && s.peer_shuts_after > 0 && !own) {
        e->shut_after = s.peer_shuts_after;
        s.peer_shuts_after = 0;
    }
}

}  // namespace

namespace {

// Eight pattern bytes: those from offset 8 * word on.
uint64_t pattern_word(uint64_t word, uint32_t seed) {
    uint64_t x = word * 0x9E3779B97F4A7C15ull + seed;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    return x;
}

}  // namespace

// Takes the lowest byte of the word first, whatever the host's byte order. Offset 13 is byte 5 of
// word 1, so the word is shifted right by 40.
uint8_t pattern_byte(uint64_t offset, uint32_t seed) {
    return static_cast<uint8_t>(pattern_word(offset >> 3, seed) >> ((offset & 7) * 8));
}

// Gives the same bytes as calling pattern_byte for each offset, but computes whole words where it
// can. Offset 5 with count 20 takes 3 single bytes to reach offset 8, two words up to offset 23,
// and one last byte at 24.
void fill_pattern(uint64_t offset, uint32_t seed, uint8_t* out, size_t count) {
    size_t i = 0;
    for (; i < count && ((offset + i) & 7) != 0; ++i) out[i] = pattern_byte(offset + i, seed);
    for (; i + 8 <= count; i += 8) {
        uint64_t x = pattern_word((offset + i) >> 3, seed);
        for (int b = 0; b < 8; ++b) out[i + b] = static_cast<uint8_t>(x >> (b * 8));
    }
    for (; i < count; ++i) out[i] = pattern_byte(offset + i, seed);
}

// Takes the first free slot. Once kMaxAccepted records are used, a connection is still served, but
// with record -1, so it appears in no count. On null the handle still belongs to the caller, who
// has to close it.
EchoConnection* adopt_echo(CheckState& s, platform::Handle h, const platform::Endpoint& peer) {
    for (EchoConnection& e : s.echoes) {
        if (e.handle < 0) {
            close_echo(e);
            e.handle = h;
            e.peer = peer;
            if (s.accepted_count < kMaxAccepted) {
                e.record = s.accepted_count++;
                s.accepted[e.record] = Accepted{};
                s.accepted[e.record].from = peer;
            }
            return &e;
        }
    }
    return nullptr;
}

// last_tag is deliberately not among what is reset: the next check goes on to other tags, so a
// late datagram of an earlier check normally finds its tag no longer current.
void begin_record(CheckState& s) {
    // What an earlier check left open holds no slot of this one's.
    for (EchoConnection& e : s.echoes) close_echo(e);
    for (bool& current : s.tag_current) current = false;
    for (Seen& seen : s.seen) seen = Seen{};
    s.accepted_count = 0;
    s.turned_away = 0;
    s.own_count = 0;
}

// Needs a socket that already has its local address. Without `to`, a default Endpoint is stored,
// which is_own_connection takes as an unknown destination when its family is 0. Sockets beyond
// kMaxOwn are left unrecorded.
void note_own(CheckState& s, platform::Handle h, const platform::Endpoint* to) {
    platform::Endpoint at;
    if (h < 0 || s.own_count == kMaxOwn || !platform::local_endpoint(h, &at)) return;
    s.own_to[s.own_count] = to != nullptr ? *to : platform::Endpoint{};
    s.own[s.own_count++] = at;
}

bool is_own(const CheckState& s, const platform::Endpoint& e) {
    for (int i = 0; i < s.own_count; ++i) {
        if (platform::same_address(s.own[i], e) && s.own[i].port == e.port) return true;
    }
    return false;
}

bool is_own_connection(const CheckState& s, const platform::Endpoint& peer, platform::Handle listener) {
    platform::Endpoint at;
    bool known = platform::local_endpoint(listener, &at);
    for (int i = 0; i < s.own_count; ++i) {
        // A mismatch moves on to the next entry, because the same local address and port may be
        // listed more than once with different destinations.
        if (!platform::same_address(s.own[i], peer) || s.own[i].port != peer.port) continue;
        const platform::Endpoint& to = s.own_to[i];
        // Unknown where it went: taken for own, so that nothing of the checker's counts.
        if (to.family == 0 || !known) return true;
        // A connection made to the unspecified address arrives at a concrete one, so the addresses
        // cannot be compared and the port decides.
        bool wildcard = platform::is_unspecified(to);
        if ((wildcard || platform::same_address(to, at)) && to.port == at.port) return true;
    }
    return false;
}

// Returns the earliest match in order of acceptance. It reads records, not slots, so a connection
// that has since closed still counts.
const Accepted* served_connection(const CheckState& s, uint64_t at_least) {
    for (int i = 0; i < s.accepted_count; ++i) {
        const Accepted& a = s.accepted[i];
        if (!a.own && a.echoed >= at_least) return &a;
    }
    return nullptr;
}

EchoConnection* find_echo(CheckState& s, const platform::Endpoint& peer) {
    for (EchoConnection& e : s.echoes) {
        if (e.handle >= 0 && platform::same_address(e.peer, peer) && e.peer.port == peer.port) return &e;
    }
    return nullptr;
}

bool start_peers(CheckState& s, char* error, size_t size) {
    // Every address the echo peer answers on, under one port.
    platform::Endpoint at[kMaxListeners];
    int count = 0;
    if (s.listen.family != 0) at[count++] = s.listen;
    platform::Endpoint lo4;
    platform::parse_numeric_address("127.0.0.1", &lo4);
    if (s.name_usable && std::strcmp(s.options.name, "localhost") == 0 && !platform::same_address(s.listen, lo4)) {
        at[count++] = lo4;
    }
    if (s.listen6.family != 0 && !platform::same_address(s.listen6, s.listen)) at[count++] = s.listen6;
    int failure = 0;
    // The first address binds port 0 and so gets a port from the system; the others must then get
    // that same port. If one of them cannot, all are closed and a new port is tried, up to 20
    // times.
    for (int attempt = 0; attempt < 20; ++attempt) {
        int made = 0;
        uint16_t port = 0;
        for (int i = 0; i < count; ++i) {
            platform::Endpoint e = at[i];
            e.port = port;
            platform::Handle h = platform::stream_listen(e, 16, &failure);
            if (h < 0) break;
            s.tcp_listeners[made++] = h;
            if (port == 0) {
                platform::Endpoint bound;
                platform::local_endpoint(h, &bound);
                port = bound.port;
            }
        }
        if (made == count) {
            for (int i = 0; i < count; ++i) {
                platform::Endpoint e = at[i];
                e.port = port;
                if (e.family == 4 && s.tcp_peer4.family == 0) s.tcp_peer4 = e;
                if (e.family == 6 && s.tcp_peer6.family == 0) s.tcp_peer6 = e;
            }
            break;
        }
        for (int i = 0; i < made; ++i) {
            platform::close_handle(s.tcp_listeners[i]);
            s.tcp_listeners[i] = -1;
        }
        // The first address failing is no busy port: no retry helps.
        if (made == 0) break;
    }
    if (s.tcp_listeners[0] < 0) {
        std::snprintf(error, size, "%s", platform::error_text(failure));
        return false;
    }
    // The sink has a listener and port of its own, which is how accept_on can tell its connections
    // from those to be echoed.
    platform::Endpoint sink_at = s.tcp_peer4.family != 0 ? s.tcp_peer4 : s.tcp_peer6;
    sink_at.port = 0;
    s.sink_listener = platform::stream_listen(sink_at, 4, &failure);
    if (s.sink_listener < 0 || !platform::local_endpoint(s.sink_listener, &s.sink_at)) {
        std::snprintf(error, size, "%s", platform::error_text(failure));
        return false;
    }
    platform::Endpoint udp_at = s.listen;
    udp_at.port = 0;
    // Failure here is tolerated: serve_sink_read then receives into s.sink_block instead.
    s.discard_open = platform::open_discard(&s.discard);
    fill_pattern(0, 7, s.block, sizeof s.block);
    s.pattern_file = platform::memory_file(s.block, sizeof s.block, kPatternFileSize);
    bool on_lo4 = s.name_usable && std::strcmp(s.options.name, "localhost") == 0 && s.listen.family == 4 &&
                  !platform::same_address(s.listen, lo4);
    for (int attempt = 0; attempt < 20; ++attempt) {
        s.udp_peer = platform::datagram_open(udp_at, &failure);
        if (s.udp_peer < 0 || !platform::local_endpoint(s.udp_peer, &s.udp_peer_at)) {
            std::snprintf(error, size, "%s", platform::error_text(failure));
            return false;
        }
        if (!on_lo4) break;
        platform::Endpoint at_lo = lo4;
        at_lo.port = s.udp_peer_at.port;
        int busy = 0;
        s.udp_peer_lo = platform::datagram_open(at_lo, &busy);
        // Only a busy port is worth another round. Any other failure leaves the loop with udp_peer
        // open and no second socket on 127.0.0.1.
        if (s.udp_peer_lo >= 0 || !platform::address_in_use(busy)) break;
        // That port is another socket's on 127.0.0.1: another one for both.
        platform::close_handle(s.udp_peer);
        s.udp_peer = -1;
    }
    // Uses the IPv4 peer's port, so one port number serves both families. When s.listen is itself
    // IPv6, udp_peer already covers it.
    if (s.listen6.family == 6 && s.udp_peer_at.family == 4) {
        platform::Endpoint at6 = s.listen6;
        at6.port = s.udp_peer_at.port;
        s.udp_peer6 = platform::datagram_open(at6, &failure);
        if (s.udp_peer6 >= 0 && !platform::local_endpoint(s.udp_peer6, &s.udp_peer6_at)) {
            platform::close_handle(s.udp_peer6);
            s.udp_peer6 = -1;
        }
    }
    return true;
}

// Works after a start that failed halfway too. Setting the handles to -1 is what keeps pump from
// waiting on them afterwards.
void stop_peers(CheckState& s) {
    for (platform::Handle& h : s.tcp_listeners) {
        platform::close_handle(h);
        h = -1;
    }
    platform::close_handle(s.sink_listener);
    s.sink_listener = -1;
    for (EchoConnection& e : s.echoes) close_echo(e);
    platform::close_handle(s.udp_peer);
    s.udp_peer = -1;
    platform::close_handle(s.udp_peer6);
    s.udp_peer6 = -1;
    platform::close_handle(s.udp_peer_lo);
    s.udp_peer_lo = -1;
    if (s.discard_open) platform::close_discard(&s.discard);
    s.discard_open = false;
    platform::close_handle(s.pattern_file);
    s.pattern_file = -1;
}

void pump(CheckState& s, int timeout_ms, platform::Handle watch, bool* watch_ready) {
    // The 7 are the sink's listener, three UDP sockets, two transfers and the watched handle.
    // Another kind of socket in the list needs this number raised, as add checks no bound.
    platform::Readiness items[kMaxListeners + kMaxEchoConnections + 7];
    enum Kind : uint8_t { Listener, Echo, Udp, TransferItem, Watch };
    Kind kinds[sizeof items / sizeof items[0]];
    int index[sizeof items / sizeof items[0]];
    int n = 0;
    auto add = [&](platform::Handle h, bool read, bool write, Kind kind, int i) {
        items[n].handle = h;
        items[n].want_read = read;
        items[n].want_write = write;
        kinds[n] = kind;
        index[n] = i;
        ++n;
    };
    for (int i = 0; i < kMaxListeners; ++i) {
        if (s.tcp_listeners[i] >= 0) add(s.tcp_listeners[i], true, false, Listener, i);
    }
    // The index kMaxListeners, one past the ordinary listeners, marks the sink when the event is
    // handled below.
    if (s.sink_listener >= 0) add(s.sink_listener, true, false, Listener, kMaxListeners);
    for (int i = 0; i < kMaxEchoConnections; ++i) {
        EchoConnection& e = s.echoes[i];
        if (e.handle < 0) continue;
        bool pending = e.length > 0 || (e.end_seen && e.marker_sent < kEndMarkerLength);
        // A full ring stops the reading, which holds the sender back until echoes drain. Writing
        // is asked for only when something is pending; an idle socket is nearly always writable
        // and would end the wait at once.
        add(e.handle, !e.end_seen && e.length < kEchoRing, pending, Echo, i);
    }
    if (s.udp_peer >= 0) add(s.udp_peer, true, false, Udp, 0);
    if (s.udp_peer6 >= 0) add(s.udp_peer6, true, false, Udp, 1);
    if (s.udp_peer_lo >= 0) add(s.udp_peer_lo, true, false, Udp, 2);
    for (int i = 0; i < 2; ++i) {
        Transfer* t = s.transfers[i];
        if (t == nullptr || t->handle < 0 || t->failed) continue;
        add(t->handle, !t->end, t->sent < t->to_send, TransferItem, i);
    }
    if (watch >= 0) add(watch, true, false, Watch, 0);
    if (watch_ready != nullptr) *watch_ready = false;
    if (platform::wait_ready(items, n, timeout_ms) <= 0) return;
    // Listeners come first in the list, so an accept can only take a slot that was free before the
    // wait. A slot closed later in this pass is not reused until the next call, and index still
    // names the right connection.
    for (int i = 0; i < n; ++i) {
        const platform::Readiness& r = items[i];
        switch (kinds[i]) {
        case Listener:
            if (r.readable) accept_on(s, r.handle, index[i] == kMaxListeners);
            break;
        case Echo: {
            EchoConnection& e = s.echoes[index[i]];
            if (r.readable && e.handle >= 0) {
                if (e.sink) {
                    serve_sink_read(s, e);
                } else {
                    serve_echo_read(s, e);
                }
            }
            // The read just before may have closed the slot, hence the second look at the handle.
            if (r.writable && e.handle >= 0) serve_echo_write(s, e);
            break;
        }
        case Udp:
            if (r.readable) serve_udp(s, r.handle);
            break;
        case TransferItem: {
            Transfer& t = *s.transfers[index[i]];
            if (r.writable) serve_transfer_write(s, t);
            if (r.readable && !t.failed) serve_transfer_read(s, t);
            break;
        }
        case Watch:
            if (watch_ready != nullptr) *watch_ready = r.readable;
            break;
        }
    }
}

TransferEnd drive(CheckState& s, Transfer& t) {
    t.last_progress_ms = platform::monotonic_milliseconds();
    s.transfers[0] = &t;
    TransferEnd end = TransferEnd::Stalled;
    // At least one byte moves per round, or a round waits out the time-out.
    for (uint64_t round = 0; round < (uint64_t{1} << 40); ++round) {
        // Completion is judged before failure and close, so a peer that closes right after the
        // last wanted byte still gives Done. A close with bytes still owed in either direction
        // gives Closed.
        bool done_sending = t.sent >= t.to_send;
        bool done_receiving = t.received >= t.to_receive && (!t.want_end || t.end) && t.extra_length >= t.want_extra;
        if (done_sending && done_receiving) {
            end = TransferEnd::Done;
            break;
        }
        if (t.failed) {
            end = TransferEnd::Failed;
            break;
        }
        if (t.end) {
            end = TransferEnd::Closed;
            break;
        }
        // pump also returns for traffic of other sockets, so the wait left is worked out anew:
        // with a time-out of 5000 and 1200 idle, it waits at most 3800. Running out leaves end at
        // Stalled.
        int64_t idle = platform::monotonic_milliseconds() - t.last_progress_ms;
        if (idle >= s.options.timeout_ms) break;
        pump(s, static_cast<int>(s.options.timeout_ms - idle));
    }
    // The transfer belongs to the caller, and a later pump must not reach it through s.
    s.transfers[0] = nullptr;
    return end;
}

// Only whole multiples are shortened: 67108864 gives "64 MiB", while 1572864 stays "1572864
// bytes".
void size_text(uint64_t bytes, char* out, size_t size) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) {
        std::snprintf(out, size, "%" PRIu64 " MiB", bytes >> 20);
    } else {
        std::snprintf(out, size, "%" PRIu64 " bytes", bytes);
    }
}

void transfer_detail(const CheckState& s, const Transfer& t, TransferEnd end, char* out, size_t size) {
    unsigned long long got = t.received, want = t.to_receive;
    // Wrong data outranks the way the transfer ended, so even a Done one gets a text here.
    if (t.mismatch_at != UINT64_MAX) {
        std::snprintf(out, size, kTransferMismatch, static_cast<unsigned long long>(t.mismatch_at));
        return;
    }
    switch (end) {
    case TransferEnd::Closed: std::snprintf(out, size, kTransferClosed, got, want); return;
    case TransferEnd::Stalled: std::snprintf(out, size, kTransferStalled, s.options.timeout_text, got, want); return;
    case TransferEnd::Failed:
        std::snprintf(out, size, kTransferFailed, got, want, platform::error_text(t.error));
        return;
    case TransferEnd::Done: out[0] = '\0'; return;
    }
}

const Seen* find_seen(const CheckState& s, uint8_t tag) { return s.seen[tag].arrived ? &s.seen[tag] : nullptr; }

// Tags run from 0x41 to 0xF0 and then start again, so 176 draws pass before one returns.
uint8_t next_tag(CheckState& s) {
    s.last_tag = static_cast<uint8_t>(s.last_tag == 0xF0 ? 0x41 : s.last_tag + 1);
    s.tag_current[s.last_tag] = true;
    return s.last_tag;
}

}  // namespace check
