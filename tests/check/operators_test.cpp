// The checks that server operators need, each against small scripted servers:
// one that shows the fault the check is for and one that does not, each
// run with --only that check (method.none, and with -u auth.rfc1929, always
// run as the gate).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "tests/check/operator_support.h"
#include "tests/check/script_server.h"
#include "tests/check/support.h"
#include "tests/check/tiny_relay.h"

using namespace checktest;

namespace {

// Runs the check program against scripted SOCKS servers and compares the verdict, detail and exit
// status with a table row. A script is a function called with one client; small builders put it
// together, no_auth() for the greeting and request, with_user() for the password step,
// connect_and_copy() or udp_relay() for the traffic, and a row usually swaps one of these steps
// for a deviating one. The gate checks meet the same script as the check under test, so most
// deviations are tied to a particular request or input. The tests after the table look at the JSON
// figures, the names a run sends out and the long credentials' option.
const std::string kUser = "opsuser";
const std::string kPassword = "opspass";
const std::string kLongUser(255, 'L');
const std::string kLongPassword(255, 'P');

// ------------------------------------------------------------ the scripts

using Then = std::function<void(const Client&, const Request&)>;

// The start shared by most scripts: method 0 chosen, then one request read. If either step fails
// the script just returns and `then` is not called, so `then` can count on a complete request.
// Everything is captured by value, since the script runs after this function has returned.
ScriptServer::Script no_auth(Then then) {
    return [then](const Client& c) {
        Request r;
        if (c.greet(0) && c.read_request(&r)) then(c, r);
    };
}

// With the defaults this is the well-behaved relay, the counterpart in the passing rows. A row
// that wants a fault replaces how a chunk is sent on, or what happens when one side ends:
// ends_both() returns false to stop the copying at once, while hides_far_end() goes on without
// telling the client.
ScriptServer::Script relay(PassOn pass_on = send_whole, OnEnd on_end = pass_end) {
    return no_auth([pass_on, on_end](const Client& c, const Request& r) { connect_and_copy(c, r, pass_on, on_end); });
}

// Sends the first 1024 bytes of a chunk at once and the rest 50 ms later, as
// a server that waits for the client's ACK before its next segment.
void holds_past_1024(int to, const char* bytes, size_t count) {
    // A chunk of 4096 bytes goes out as 1024 now and 3072 after the pause. One of 1024 or less
    // goes out whole and returns below without a pause, so the 1 byte and 1 KiB messages stay fast
    // and only the larger sizes show the delay.
    size_t first = count < 1024 ? count : 1024;
    send_whole(to, bytes, first);
    if (first == count) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send_whole(to, bytes + first, count - first);
}

// Ends both sides at the first end of either.
bool ends_both(const int[2], int) { return false; }

// Keeps the far end's close from the client; the client's own is passed on.
bool hides_far_end(const int fds[2], int ended) { return ended == 1 || pass_end(fds, ended); }

// Takes the greeting from one receive: a short one is closed, and what came
// after it is lost.
ScriptServer::Script greeting_in_one_receive(bool hold_short) {
    // Shows two faults with one script. Sent a byte per segment, the first receive holds less than
    // a whole greeting and the client is closed or held. Sent all at once, the request and data
    // land in `m` together with the greeting and are dropped, so read_request() waits for bytes
    // that were already consumed.
    return [hold_short](const Client& c) {
        // Must be larger than the whole pipelined send for the loss to happen: 3 bytes of
        // greeting, 10 of request and 64 of data are 77. A buffer of 3 bytes would leave the
        // request to be read properly.
        uint8_t m[600];
        if (!readable(c.fd, 4000)) return;
        ssize_t got = recv(c.fd, m, sizeof m, 0);
        // A greeting is 2 bytes plus one per method, so 05 01 00 needs 3. The first test comes
        // first for a reason: it also catches 0 and -1 from recv(), and keeps m[1] from being read
        // before it was filled.
        if (got < 2 || got < 2 + m[1]) {
            // Held, the client sees silence and reports no answer; returning at once shows it a
            // closed connection. The two segmented rows differ in nothing else.
            if (hold_short) c.hold();
            return;
        }
        // The length is given because the second byte is zero: built from the literal alone, the
        // string would end after 05. The same holds for the other replies here that contain a zero
        // byte.
        c.send(std::string("\x05\x00", 2));
        Request r;
        if (c.read_request(&r)) connect_and_copy(c, r);
    };
}

// Reads greeting and request as they should be read, but drops whatever
// came with the request.
void drops_data_with_request(const Client& c, const Request& r) {
    // Takes what has already arrived behind the request and throws it away before the relaying
    // starts. MSG_DONTWAIT keeps an ordinary client, which sends nothing before the reply, from
    // blocking the script here. Both replies still go out, so only the 64 early bytes are missing.
    char sink[4096];
    (void)recv(c.fd, sink, sizeof sink, MSG_DONTWAIT);
    connect_and_copy(c, r);
}

// A name under .invalid answered by `answer`; anything else relayed.
ScriptServer::Script answers_invalid(std::function<void(const Client&)> answer) {
    return no_auth([answer](const Client& c, const Request& r) {
        // ".invalid" has 8 characters. Asking for more than 8 keeps the substr() start within the
        // name and demands something before the dot. "sockscheck-7.invalid" is answered by
        // `answer`; "localhost" is relayed.
        if (r.atyp == 3 && r.name.size() > 8 && r.name.substr(r.name.size() - 8) == ".invalid") return answer(c);
        connect_and_copy(c, r);
    });
}

// BIND: a listener on the server's address, its first reply, then the
// second once the connection came; the client's close ends it.
void bind_granted(const Client& c, const Request&) {
    // The listener exists before the first reply goes out, because the client may connect to the
    // announced port as soon as it reads it.
    int listener = tcp_listener(c.address);
    c.reply(0, c.address, local_port(listener));
    // The client's own connection is watched too, so a client that closes without using the port
    // ends the wait early instead of after 4 s.
    pollfd p[2] = {{listener, POLLIN, 0}, {c.fd, POLLIN, 0}};
    // Only the listener's event leads to a second reply. On a timeout, or when just the client's
    // connection stirred, the listener is closed and the script ends with one reply sent.
    if (poll(p, 2, 4000) > 0 && (p[0].revents & POLLIN) != 0) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // SOCK_CLOEXEC keeps the socket out of programs this process starts; an inherited copy
        // would hold the connection open after the close below.
        int in = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        // The second reply names the peer that connected, not the listener again. sin_port is in
        // network order, hence ntohs.
        c.reply(0, text, ntohs(peer.sin_port));
        // Keeps the accepted connection open while the client looks at it; closing it at once
        // could end it before the client is done.
        c.hold();
        if (in >= 0) close(in);
    }
    close(listener);
}

bool is_wildcard(const Request& r) {
    return r.atyp == 1 && r.raw.size() == 10 && std::string(r.raw.begin() + 4, r.raw.end()) == std::string(6, '\0');
}

// BIND with DST 0.0.0.0:0 refused with `rep`; any other BIND granted.
ScriptServer::Script refuses_wildcard_bind(uint8_t rep) {
    return no_auth([rep](const Client& c, const Request& r) {
        // CONNECT is served as usual, and so is a BIND that names a destination; only the wildcard
        // form meets the refusal.
        if (r.command != 2) return connect_and_copy(c, r);
        if (is_wildcard(r)) return c.reply(rep);
        bind_granted(c, r);
    });
}

// RFC 1929 with kUser and kPassword, answered `ok`; what else comes goes to
// `other`, which returns whether the session goes on to its request.
using OtherCredentials = std::function<bool(const Client&, const std::string& user, const std::string& password)>;
// `ok` is sent as it stands, version byte included, which lets a row answer the right credentials
// with 05 00. For all other credentials `other` sends the answer itself. Its return value decides
// what follows: true goes on to a request, false ends the session.
ScriptServer::Script with_user(std::string ok, OtherCredentials other) {
    return [ok, other](const Client& c) {
        uint8_t version = 0;
        std::string user, password;
        if (!c.greet(2) || !c.read_credentials(&version, &user, &password)) return;
        // The ordinary credentials are settled before `other` is asked, so a script about long or
        // empty passwords cannot break the gate's login.
        if (user == kUser && password == kPassword) {
            c.send(ok);
        } else if (!other(c, user, password)) {
            return;
        }
        Request r;
        if (c.read_request(&r)) connect_and_copy(c, r);
    };
}

// The parameters are unnamed because the answer does not depend on them; they are there so that it
// fits OtherCredentials. Returning false ends the session after 01 01.
bool refuses(const Client& c, const std::string&, const std::string&) {
    c.send(std::string("\x01\x01", 2));
    return false;
}

// kLongUser with kLongPassword taken as well.
bool takes_long(const Client& c, const std::string& user, const std::string& password) {
    // Both strings must match. A long name with another password gets the same refusal as any
    // wrong pair.
    if (user != kLongUser || password != kLongPassword) return refuses(c, user, password);
    c.send(std::string("\x01\x00", 2));
    return true;
}

// The empty password answered by `empty`; a wrong one refused.
ScriptServer::Script empty_password(std::function<bool(const Client&)> empty) {
    // The right password never gets here, as with_user() has answered it already. What remains is
    // the empty password with the known user, left to `empty`, and everything else, which is
    // refused.
    return with_user(std::string("\x01\x00", 2), [empty](const Client& c, const std::string& u, const std::string& p) {
        return u == kUser && p.empty() ? empty(c) : refuses(c, u, p);
    });
}

// A first byte of 4 (a SOCKS 4 request) answered by `answer`; SOCKS 5 as usual.
ScriptServer::Script socks4_answered(std::function<void(const Client&)> answer) {
    auto five = relay();
    return [answer, five](const Client& c) {
        uint8_t first = 0;
        // The byte is only peeked at. A real recv() would take the 5 away from the greeting, and
        // the relay below would then read a broken one.
        if (!readable(c.fd, 4000) || recv(c.fd, &first, 1, MSG_PEEK) != 1) return;
        if (first == 4) return answer(c);
        five(c);
    };
}

// Whether a whole greeting came within `ms`; it stays to be read.
bool greeting_within(int fd, int ms) {
    // Looks every 10 ms, at 0 and at `ms` as well. With 1000 that is 101 looks and as many sleeps,
    // so a silent client is given up after no less than 1010 ms. Tests that expect at least 1.0 s
    // rely on this.
    for (int waited = 0; waited <= ms; waited += 10) {
        // The longest greeting is 2 bytes and 255 methods.
        uint8_t m[257];
        // MSG_PEEK leaves the greeting for the script that follows. Nothing there yet gives -1 and
        // another round; 0 means the client has closed, and more waiting is of no use.
        ssize_t got = recv(fd, m, sizeof m, MSG_PEEK | MSG_DONTWAIT);
        if (got == 0) return false;
        // The count in the second byte decides: 05 01 alone is 2 bytes where 3 are due, so a
        // stalled greeting runs into the time limit just as a silent client does.
        if (got >= 2 && got >= 2 + m[1]) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A client whose greeting is not whole within a second is closed, or reset.
ScriptServer::Script closes_idle_after_1s(bool reset) {
    auto rest = relay();
    return [reset, rest](const Client& c) {
        // A client that greets in time gets the ordinary relay, with its greeting still unread.
        // Without this the gate checks would be closed too.
        if (greeting_within(c.fd, 1000)) return rest(c);
        // Read, so that the close is an orderly one: unread bytes would reset it.
        char sink[16];
        (void)recv(c.fd, sink, sizeof sink, MSG_DONTWAIT);
        if (reset) {
            // Linger switched on with a time of 0 makes the later close send a reset instead of an
            // orderly end. The client then reports "reset" where it would otherwise report
            // "closed".
            linger l{1, 0};
            setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
    };
}

// CONNECT replied with BND `bound` (ATYP and address after 05 00 00), BIND with REP 7.
ScriptServer::Script bound_address(std::string bound) {
    // `bound` starts with the ATYP and ends with the port, so a row can state any address form.
    // The relaying works whatever the reply says, and the check has just the odd address to
    // report.
    return no_auth([bound](const Client& c, const Request& r) {
        if (r.command != 1) return c.reply(7);
        // The last argument takes over the sending of the success reply. The sending and ending
        // rules have to be spelled out before it, with the values relay() has by default.
        connect_and_copy(c, r, send_whole, pass_end,
                         [bound](const Client& cl, int) { cl.send(std::string("\x05\x00\x00", 3) + bound); });
    });
}

// A UDP relay for the association of `c`: ATYP 1, 3 ("localhost") and 4,
// less those that `drops` drops; answers come back with a header naming
// their source. `idle_ms`: the association ends after so long without a
// datagram (0: never).
using Drops = bool (*)(uint8_t atyp);
// A rule sees the ATYP and nothing else of the datagram. The relay notes the time before it asks
// the rule, so a dropped datagram still counts as activity.
bool drops_none(uint8_t) { return false; }
bool drops_names(uint8_t atyp) { return atyp == 3; }
bool drops_ipv6(uint8_t atyp) { return atyp == 4; }
bool drops_all(uint8_t) { return true; }

using Named = std::function<void(const std::string& name)>;  // told each name a datagram's header gives

// Serves one association in a single loop until the client's TCP connection ends, the association
// is idle for too long, or a limit is reached. `relay4` talks to the client and to IPv4 peers,
// `relay6` to IPv6 peers. Datagrams from the client lose their SOCKS header on the way out, and
// answers get one on the way back.
void udp_relay(const Client& c, Drops drops, int idle_ms, const Named& named = nullptr) {
    int relay4 = udp_socket(c.address);
    int relay6 = udp_socket("::1");
    // Just the port of `relay4` is announced. The client sends everything there, whatever the
    // ATYP, and its answers must come from there too.
    c.reply(0, c.address, local_port(relay4));
    // A family of 0 means that the client's UDP address is not known yet. Answers are not passed
    // on until it is.
    sockaddr_storage client{};
    auto start = std::chrono::steady_clock::now();
    auto last = start;
    // Two limits keep a forgotten association from running on. The 30 s must stay above the 10 s
    // of silence in udp.idle-keep, or the row that expects the association kept would fail.
    for (int round = 0; round < 10000 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30); ++round) {
        pollfd p[3] = {{relay4, POLLIN, 0}, {relay6, POLLIN, 0}, {c.fd, POLLIN, 0}};
        // The timeout of 500 ms makes the loop come round without traffic, so the idle time below
        // is looked at about twice a second.
        if (poll(p, 3, 500) < 0) break;
        // Checked before anything is read, so a datagram that comes too late cannot revive the
        // association. With 3000 it ends between about 3 and 3.5 s after the last datagram, well
        // within the 10 s of silence.
        if (idle_ms > 0 && std::chrono::steady_clock::now() - last > std::chrono::milliseconds(idle_ms)) break;
        // Any event counts, a hang-up or error too. In SOCKS 5 the association lasts as long as
        // the TCP connection, so an end of stream stops the relay; a stray byte is read and
        // ignored.
        if (p[2].revents != 0) {
            char byte;
            if (recv(c.fd, &byte, 1, 0) <= 0) break;
        }
        // Index 0 is `relay4` and 1 is `relay6`, which the conditions below use to tell where a
        // datagram came in.
        for (int i = 0; i < 2; ++i) {
            if ((p[i].revents & POLLIN) == 0) continue;
            uint8_t d[2048];
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            ssize_t got = recvfrom(p[i].fd, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (got <= 0) continue;
            size_t n = static_cast<size_t>(got);
            // The first datagram at `relay4` that begins like a SOCKS header, two zero bytes and
            // at least 4 in all, settles who the client is. Later ones do not change it.
            if (i == 0 && client.ss_family == 0 && n >= 4 && d[0] == 0 && d[1] == 0) client = from;
            // The client and the IPv4 peers share this socket, so the source address is what
            // separates a datagram to send out from an answer to bring back.
            if (i == 0 && text_of(from) == text_of(client)) {
                last = std::chrono::steady_clock::now();
                // A third byte other than 0 marks a fragment. This relay does not reassemble them
                // and drops them.
                if (d[2] != 0 || drops(d[3])) continue;
                sockaddr_storage to{};
                // Stays 0 unless one of the branches below accepts the datagram. That covers a
                // header cut short, an unknown ATYP and a name other than localhost.
                size_t header = 0;
                // The name is reported before it is judged, so that a name this relay refuses is
                // recorded too. It starts at byte 5, after its length in byte 4.
                if (d[3] == 3 && named != nullptr && n >= 5u + d[4]) {
                    named(std::string(reinterpret_cast<char*>(d + 5), d[4]));
                }
                // 4 bytes of header, 4 of address and 2 of port make 10. A datagram of exactly 10
                // bytes is accepted and carries no data.
                if (d[3] == 1 && n >= 10) {
                    to = endpoint("127.0.0.1", 0);
                    // Address and port are already in network order in the datagram, as the socket
                    // address wants them, so the bytes are copied unchanged.
                    std::memcpy(&reinterpret_cast<sockaddr_in*>(&to)->sin_addr, d + 4, 4);
                    std::memcpy(&reinterpret_cast<sockaddr_in*>(&to)->sin_port, d + 8, 2);
                    header = 10;
                } else if (d[3] == 4 && n >= 22) {
                    // The same with 16 address bytes: 4 + 16 + 2 = 22, and the port begins at byte
                    // 20.
                    to = endpoint("::1", 0);
                    std::memcpy(&reinterpret_cast<sockaddr_in6*>(&to)->sin6_addr, d + 4, 16);
                    std::memcpy(&reinterpret_cast<sockaddr_in6*>(&to)->sin6_port, d + 20, 2);
                    header = 22;
                } else if (d[3] == 3 && n >= 7u + d[4] &&
                           std::string(reinterpret_cast<char*>(d + 5), d[4]) == "localhost") {
                    to = endpoint("127.0.0.1", static_cast<uint16_t>(d[5 + d[4]] << 8 | d[6 + d[4]]));
                    header = 7u + d[4];
                }
                if (header == 0) continue;
                std::string data(reinterpret_cast<char*>(d) + header, n - header);
                // The destination's family picks the socket, as an IPv4 socket cannot send to an
                // IPv6 address. The echo comes back to the same socket.
                send_to(to.ss_family == AF_INET6 ? relay6 : relay4, data, to);
            } else if (client.ss_family != 0 && (i == 1 || text_of(from) != text_of(client))) {
                // An answer is given the source it came from as its header: 10 bytes in front for
                // IPv4, 22 for IPv6. That lets the client see which peer answered.
                std::string back;
                if (from.ss_family == AF_INET6) {
                    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&from);
                    back = std::string("\x00\x00\x00\x04", 4);
                    back.append(reinterpret_cast<const char*>(&v6->sin6_addr), 16);
                    back.append(reinterpret_cast<const char*>(&v6->sin6_port), 2);
                } else {
                    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&from);
                    back = std::string("\x00\x00\x00\x01", 4);
                    back.append(reinterpret_cast<const char*>(&v4->sin_addr), 4);
                    back.append(reinterpret_cast<const char*>(&v4->sin_port), 2);
                }
                back.append(reinterpret_cast<char*>(d), n);
                // IPv6 answers leave through `relay4` as well, because that is the address the
                // client was told.
                send_to(relay4, back, client);
            }
        }
    }
    close(relay4);
    close(relay6);
}

ScriptServer::Script udp_relaying(Drops drops, int idle_ms = 0) {
    return no_auth([drops, idle_ms](const Client& c, const Request& r) {
        // Requests other than UDP ASSOCIATE, such as the gate's CONNECT, are served as usual even
        // where the UDP side drops everything.
        if (r.command != 3) return connect_and_copy(c, r);
        udp_relay(c, drops, idle_ms);
    });
}

// ------------------------------------------------------------- the table

struct Case {
    // One row: the server to script, the options, and what the program must say. The name becomes
    // part of the test's name, so it has to be unique and without spaces or punctuation.
    const char* name;
    // A function that makes the script, not the script itself. It is called when the row's test
    // runs, so building the table at start-up builds no script.
    std::function<ScriptServer::Script()> script;
    std::vector<std::string> args;  // beside --timeout 0.5, --only CHECK and SERVER
    std::string check, verdict, detail;
    // The exit status belongs to the whole run, gate checks included. That is why it can be 1
    // beside a non-strict verdict, as in SubNegotiationAnsweredInVersion5.
    int status;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kSegmentedDone = "greeting and request a byte per segment (13, 5 ms apart): answered, echo whole";

const Case kCases[] = {
    // Messages through CONNECT.
    {"MessagesHeldPast1024",
     [] { return relay(holds_past_1024); },
     {},
     "connect.message-latency",
     "non-strict",
     "4 KiB messages wait {n} ms: the server holds a segment until the ACK (medians: 1 byte {x} ms, 1 KiB {x} ms, "
     "4 KiB {x} ms, 16 KiB {x} ms, 64 KiB {x} ms)",
     0},
    {"MessagesRelayedAtOnce",
     [] { return relay(); },
     {},
     "connect.message-latency",
     "pass",
     "medians: 1 byte {x} ms, 1 KiB {x} ms, 4 KiB {x} ms, 16 KiB {x} ms, 64 KiB {x} ms",
     0},

    // Greeting, request and data in one send; a byte per segment.
    {"PipelinedGreetingInOneReceive",
     [] { return greeting_in_one_receive(false); },
     {},
     "request.pipelined",
     "non-strict",
     "greeting, request and data in one send: no answer within 0.5 s after the CONNECT request",
     0},
    {"PipelinedDataDropped",
     [] { return no_auth(drops_data_with_request); },
     {},
     "request.pipelined",
     "non-strict",
     "greeting, request and data in one send: the replies came, the data not: nothing moved for 0.5 s after 0 of 64 "
     "bytes echoed",
     0},
    {"PipelinedRelayed",
     [] { return relay(); },
     {},
     "request.pipelined",
     "pass",
     "greeting, request and 64 bytes in one send: both replies and the echo came back",
     0},
    {"SegmentedClosedOnShortGreeting",
     [] { return greeting_in_one_receive(false); },
     {},
     "request.segmented",
     "fail",
     "the server closed the connection after {n} of 13 bytes sent a byte per segment: it takes a greeting only whole",
     1},
    {"SegmentedNeverAnswered",
     [] { return greeting_in_one_receive(true); },
     {},
     "request.segmented",
     "fail",
     "no answer within 0.5 s after the greeting",
     1},
    {"SegmentedRead", [] { return relay(); }, {}, "request.segmented", "pass", kSegmentedDone, 0},

    // The far end closes first.
    {"FarEndCloseEndsBoth",
     [] { return relay(send_whole, ends_both); },
     {},
     "connect.half-close-remote",
     "fail",
     "after the far end closed its side the server ended the client's too: 0 of 4096 bytes reached it",
     1},
    {"FarEndCloseHidden",
     [] { return relay(send_whole, hides_far_end); },
     {},
     "connect.half-close-remote",
     "fail",
     "the far end's close never reached the client within 0.5 s",
     1},
    {"FarEndClosePassedOn",
     [] { return relay(); },
     {},
     "connect.half-close-remote",
     "pass",
     "the far end closed its side first; the client's 4096 bytes after it still reached it",
     0},

    // A name that does not resolve (the script looks nothing up).
    {"UnresolvableGranted",
     [] {
         // The connection is held after the success reply. Ending at once would close it and show
         // the client something other than a server that claims to be connected.
         return answers_invalid([](const Client& c) {
             c.reply(0);
             c.hold();
         });
     },
     {"--lookups"},
     "connect.unresolvable",
     "fail",
     "REP 0 for sockscheck-{n}.invalid, a name that cannot resolve: a client thinks it is connected",
     1},
    {"UnresolvableHostUnreachable",
     [] { return answers_invalid([](const Client& c) { c.reply(4); }); },
     {"--lookups"},
     "connect.unresolvable",
     "pass",
     "sockscheck-{n}.invalid: REP 4 (host unreachable)",
     0},
    {"UnresolvableGeneralFailure",
     [] { return answers_invalid([](const Client& c) { c.reply(1); }); },
     {"--lookups"},
     "connect.unresolvable",
     "pass",
     "sockscheck-{n}.invalid: REP 1 (general SOCKS server failure)",
     0},
    {"UnresolvableClosed",
     [] { return answers_invalid([](const Client&) {}); },
     {"--lookups"},
     "connect.unresolvable",
     "fail",
     "the server closed the connection after the CONNECT request",
     1},
    {"UnresolvableNeverAnswered",
     [] { return answers_invalid([](const Client& c) { c.hold(); }); },
     {"--lookups"},
     "connect.unresolvable",
     "fail",
     "no answer within 0.5 s after the CONNECT request",
     1},
    {"UnresolvableUnassignedRep",
     [] { return answers_invalid([](const Client& c) { c.reply(9); }); },
     {"--lookups"},
     "connect.unresolvable",
     "fail",
     "REP 9 (unassigned): 05 09 00 01 00 00 00 00 00 00",
     1},
    {"UnresolvableWithoutLookups",
     [] {
         // The same answer as in UnresolvableGranted, where it is a fail. Without --lookups the
         // verdict must be skipped whatever the server would have said.
         return answers_invalid([](const Client& c) {
             c.reply(0);
             c.hold();
         });
     },
     {},
     "connect.unresolvable",
     "skipped",
     "no --lookups: the server would look a name up beyond this host",
     0},

    // UDP to a name and to IPv6.
    {"UdpNameDropped",
     [] { return udp_relaying(drops_names); },
     {},
     "udp.domain",
     "unsupported",
     "a datagram naming the echo peer as localhost (ATYP 3) was dropped (no echo within 0.5 s), where ATYP 1 works",
     0},
    {"UdpNameRelayed",
     [] { return udp_relaying(drops_none); },
     {},
     "udp.domain",
     "pass",
     "a datagram naming the echo peer as localhost (ATYP 3) came back through the relay",
     0},
    {"UdpIpv6Dropped",
     [] { return udp_relaying(drops_ipv6); },
     {},
     "udp.ipv6",
     "unsupported",
     "a datagram to [::1]:{n} (ATYP 4) was dropped (no echo within 0.5 s), where ATYP 1 works",
     0},
    {"UdpIpv6Relayed",
     [] { return udp_relaying(drops_none); },
     {},
     "udp.ipv6",
     "pass",
     "a datagram to [::1]:{n} (ATYP 4) came back through the relay",
     0},

    // Run without udp.echo, a server without UDP is no failure.
    {"UdpNotSupported", [] { return relay(); }, {}, "udp.domain", "unsupported", "REP 7 (command not supported)", 0},

    {"UdpRelaysNothing",
     [] { return udp_relaying(drops_all); },
     {},
     "udp.domain",
     "fail",
     "a datagram naming the echo peer as localhost (ATYP 3) was dropped, and so was an ATYP 1 datagram after it (no "
     "echo within 0.5 s): the relay relays nothing",
     1},

    // BIND with DST 0.0.0.0:0.
    {"WildcardBindNotAllowed",
     [] { return refuses_wildcard_bind(2); },
     {},
     "bind.wildcard",
     "unsupported",
     "REP 2 (connection not allowed by ruleset) for BIND with DST 0.0.0.0:0, the form client libraries send",
     0},
    {"WildcardBindNotSupported",
     [] { return refuses_wildcard_bind(7); },
     {},
     "bind.wildcard",
     "unsupported",
     "REP 7 (command not supported) for BIND with DST 0.0.0.0:0, the form client libraries send",
     0},
    {"WildcardBindFailed",
     [] { return refuses_wildcard_bind(1); },
     {},
     "bind.wildcard",
     "fail",
     "REP 1 (general SOCKS server failure): 05 01 00 01 00 00 00 00 00 00",
     1},
    {"WildcardBindGranted",
     [] { return no_auth(bind_granted); },
     {},
     "bind.wildcard",
     "pass",
     "BIND with DST 0.0.0.0:0: BND {server}:{n}, the connection to it reported",
     0},

    // RFC 1929's edges.
    {"SubNegotiationAnsweredInVersion5",
     [] { return with_user(std::string("\x05\x00", 2), refuses); },
     {"-u", kUser},
     "auth.version-byte",
     "non-strict",
     "05 00: the reply begins with 5 where RFC 1929 has 1; clients that check it refuse the server",
     1},
    {"SubNegotiationAnsweredInVersion1",
     [] { return with_user(std::string("\x01\x00", 2), refuses); },
     {"-u", kUser},
     "auth.version-byte",
     "pass",
     "01 00: the reply's version is 1, as RFC 1929 has it",
     0},
    {"LongCredentialsRefused",
     [] { return with_user(std::string("\x01\x00", 2), refuses); },
     {"-u", kUser, "--long-user", kLongUser},
     "auth.long-credentials",
     "fail",
     "a 255-byte user name and 255-byte password refused: 01 01",
     1},
    {"LongCredentialsTaken",
     [] { return with_user(std::string("\x01\x00", 2), takes_long); },
     {"-u", kUser, "--long-user", kLongUser},
     "auth.long-credentials",
     "pass",
     "a 255-byte user name and 255-byte password accepted, then CONNECT worked",
     0},
    {"LongCredentialsNotGiven",
     [] { return with_user(std::string("\x01\x00", 2), refuses); },
     {"-u", kUser},
     "auth.long-credentials",
     "skipped",
     "no --long-user given (its password from SOCKSCHECK_LONG_PASSWORD)",
     0},
    {"EmptyPasswordAccepted",
     [] {
         return empty_password([](const Client& c) {
             c.send(std::string("\x01\x00", 2));
             return true;
         });
     },
     {"-u", kUser},
     "auth.empty-password",
     "non-strict",
     "01 00: an empty password (PLEN 0, which RFC 1929 does not allow) accepted",
     0},
    {"EmptyPasswordRefused",
     [] { return empty_password([](const Client& c) { return refuses(c, "", ""); }); },
     {"-u", kUser},
     "auth.empty-password",
     "pass",
     "01 01: the empty password refused",
     0},
    {"EmptyPasswordClosed",
     [] { return empty_password([](const Client&) { return false; }); },
     {"-u", kUser},
     "auth.empty-password",
     "pass",
     "the server closed the connection at the empty password",
     0},
    {"EmptyPasswordHangs",
     [] {
         // hold() comes before the return, so the client's 0.5 s run out while the connection is
         // still open. Returning false without it is the EmptyPasswordClosed row.
         return empty_password([](const Client& c) {
             c.hold();
             return false;
         });
     },
     {"-u", kUser},
     "auth.empty-password",
     "fail",
     "no answer within 0.5 s to an empty password: a client waits for ever",
     1},

    // With -u against a server without method 2: no status to judge.
    {"VersionByteWithoutMethod2",
     [] { return relay(); },
     {"-u", kUser},
     "auth.version-byte",
     "unsupported",
     "05 ff to method 2 alone: the server does not offer user name and password",
     0},
    {"EmptyPasswordWithoutMethod2",
     [] { return relay(); },
     {"-u", kUser},
     "auth.empty-password",
     "unsupported",
     "05 ff to method 2 alone: the server does not offer user name and password",
     0},

    // What is worth saying, and never a failure.
    {"GssapiChosen",
     [] {
         return [](const Client& c) {
             if (c.greet(1)) c.hold();
         };
     },
     {},
     "method.gssapi",
     "info",
     "method 1 (GSSAPI) chosen: the server offers it",
     0},
    {"GssapiRefused",
     [] { return relay(); },
     {},
     "method.gssapi",
     "info",
     "05 ff: GSSAPI is not offered (RFC 1928 says compliant servers MUST)",
     0},
    {"GssapiAnsweredWithMethod0",
     [] {
         // Reads what was offered but answers method 0 regardless. The rest of the session works,
         // so a client that did offer method 0, as the gate does, finds an ordinary server.
         return [](const Client& c) {
             std::vector<uint8_t> offered;
             if (c.read_greeting(&offered)) c.send(std::string("\x05\x00", 2));
             Request r;
             if (c.read_request(&r)) connect_and_copy(c, r);
         };
     },
     {},
     "method.gssapi",
     "info",
     "the server chose method 0, which was not offered",
     0},
    {"BoundUnspecified",
     [] { return bound_address(std::string("\x01\x00\x00\x00\x00\x00\x00", 7)); },
     {},
     "reply.bound-address",
     "info",
     "CONNECT reply BND 0.0.0.0:0 (unspecified: a client must put the server's address in its place); BIND reply REP "
     "7 (command not supported)",
     0},
    {"BoundMapped",
     [] {
         return bound_address(
             std::string("\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\x7f\x00\x00\x01\x04\xd2", 19));
     },
     {},
     "reply.bound-address",
     "info",
     "CONNECT reply BND [::ffff:127.0.0.1]:1234 (an IPv4-mapped IPv6 address: an IPv4-only client cannot use it); "
     "BIND reply REP 7 (command not supported)",
     0},
    {"BoundName",
     [] { return bound_address(std::string("\x03\x04host\x00\x50", 8)); },
     {},
     "reply.bound-address",
     "info",
     "CONNECT reply BND host:80 (a host name); BIND reply REP 7 (command not supported)",
     0},
    {"BoundServerAddress",
     [] {
         // BIND is taken out before the rest goes to connect_and_copy(), so both replies carry a
         // usable address of the server.
         return no_auth([](const Client& c, const Request& r) {
             if (r.command == 2) return bind_granted(c, r);
             connect_and_copy(c, r);
         });
     },
     {},
     "reply.bound-address",
     "info",
     "CONNECT reply BND {server}:{n} (the address the client connected to); BIND reply BND {server}:{n} (the address "
     "the client connected to)",
     0},
    {"BoundBindClosed",
     [] {
         return no_auth([](const Client& c, const Request& r) {
             // Four bytes of a reply that should have ten, and then the script ends. The detail
             // must show the bytes that did come, not merely that the connection closed.
             if (r.command == 2) return c.send(std::string("\x05\x07\x00\x01", 4));
             connect_and_copy(c, r);
         });
     },
     {},
     "reply.bound-address",
     "info",
     "CONNECT reply BND {server}:{n} (the address the client connected to); BIND reply none: the server closed the "
     "connection after the BIND request (got only 05 07 00 01)",
     0},
    {"Socks4Closed",
     [] { return socks4_answered([](const Client&) {}); },
     {},
     "socks4.on-v5-port",
     "info",
     "a SOCKS 4 request: the server closed the connection",
     0},
    {"Socks4Granted",
     [] {
         return socks4_answered([](const Client& c) { c.send(std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8)); });
     },
     {},
     "socks4.on-v5-port",
     "info",
     "a SOCKS 4 request granted (00 5a 00 00 00 00 00 00): the port speaks SOCKS 4 too",
     0},
    {"Socks4AnsweredInVersion5",
     [] { return socks4_answered([](const Client& c) { c.send("\x05\xff"); }); },
     {},
     "socks4.on-v5-port",
     "info",
     "a SOCKS 4 request answered 05 ff",
     0},
    {"Socks4Unanswered",
     [] { return socks4_answered([](const Client& c) { c.hold(); }); },
     {},
     "socks4.on-v5-port",
     "info",
     "a SOCKS 4 request: no answer within 0.5 s, the connection left open",
     0},

    // How long clients that never finish are held (--slow).
    {"SilentClientHeld",
     [] { return relay(); },
     {"--slow", "--slow-limit", "2"},
     "timeout.silent-client",
     "info",
     "still open after 2 s, the limit given (0 bytes came)",
     0},
    {"SilentClientClosed",
     [] { return closes_idle_after_1s(false); },
     {"--slow", "--slow-limit", "3"},
     "timeout.silent-client",
     "info",
     "the server closed the connection after {x} s (0 bytes came before)",
     0},
    {"SilentClientReset",
     [] { return closes_idle_after_1s(true); },
     {"--slow", "--slow-limit", "3"},
     "timeout.silent-client",
     "info",
     "the server reset the connection after {x} s (0 bytes came before)",
     0},
    {"SilentClientWithoutSlow",
     [] { return relay(); },
     {"--slow-limit", "2"},
     "timeout.silent-client",
     "skipped",
     "no --slow: this check waits up to 2 s",
     0},
    {"StalledGreetingHeld",
     [] { return relay(); },
     {"--slow", "--slow-limit", "2"},
     "timeout.stalled-greeting",
     "info",
     "still open after 2 s, the limit given (0 bytes came)",
     0},
    {"StalledGreetingClosedAtOnce",
     [] { return greeting_in_one_receive(false); },
     {"--slow", "--slow-limit", "2"},
     "timeout.stalled-greeting",
     "info",
     "the server closed the connection after {x} s (0 bytes came before)",
     0},
    {"StalledGreetingClosed",
     [] { return closes_idle_after_1s(false); },
     {"--slow", "--slow-limit", "3"},
     "timeout.stalled-greeting",
     "info",
     "the server closed the connection after {x} s (0 bytes came before)",
     0},
    {"UdpIdleAssociationEnded",
     [] { return udp_relaying(drops_none, 3000); },
     {"--slow"},
     "udp.idle-keep",
     "fail",
     "after 10 s of silence the association relays nothing (no echo within 0.5 s)",
     1},
    {"UdpIdleAssociationKept",
     [] { return udp_relaying(drops_none); },
     {"--slow"},
     "udp.idle-keep",
     "pass",
     "the association, silent for 10 s, still relays",
     0},
    {"UdpIdleNeverRelayed",
     [] { return udp_relaying(drops_all); },
     {"--slow"},
     "udp.idle-keep",
     "fail",
     "no datagram came back after 10 s of silence, nor on a new association without it (no echo within 0.5 s)",
     1},
};

class OperatorChecks : public testing::TestWithParam<Case> {};

// Starts the row's script as a server, runs the program with one check and the row's options, and
// compares its line and status. Each row gets its own address and server, so no state passes from
// one to the next.
TEST_P(OperatorChecks, VerdictAndDetail) {
    const Case& c = GetParam();
    std::string address = harness::next_loopback_address();
    ScriptServer server(address, c.script());
    ASSERT_TRUE(server.start());
    // The details quote this timeout as "0.5 s", so it cannot be changed without the table.
    std::vector<std::string> args = {"--timeout", "0.5", "--only", c.check};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The program is given the server as server() writes it, while {server} in a detail is matched
    // against the bare address.
    args.push_back(server.server());
    // Both passwords are in the environment for every row, including rows without -u or
    // --long-user. Whether a credential check runs therefore depends on the options alone.
    harness::ProgramRun run(
        kSockscheck, args,
        {"PATH=/nonexistent", "SOCKSCHECK_PASSWORD=" + kPassword, "SOCKSCHECK_LONG_PASSWORD=" + kLongPassword});
    harness::RunResult r = run.finish(60000);
    Line line = line_of(r.out, c.check);
    EXPECT_EQ(line.verdict, c.verdict) << line.detail << "\n" << r.out << r.err;
    EXPECT_TRUE(detail_matches(line.detail, c.detail, address)) << line.detail << "\n" << r.out;
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_FALSE(r.timed_out);
    // Holds for all rows, those where the server refuses or ignores the credentials included: a
    // detail may tell about a password but must not print it.
    EXPECT_EQ(r.out.find(kLongPassword), std::string::npos);
    EXPECT_EQ(r.out.find(kPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Scripts, OperatorChecks, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// ------------------------------------------------------ beyond the table

// The medians and p90s of every size; a size held 50 ms cannot come back sooner.
TEST(MessageLatency, JsonHoldsEverySizesMedianAndP90) {
    // Uses the relay that pauses after 1024 bytes, so the sizes fall into two groups with a known
    // lower bound for one of them.
    std::string address = harness::next_loopback_address();
    ScriptServer server(address, relay(holds_past_1024));
    ASSERT_TRUE(server.start());
    harness::ProgramRun run(kSockscheck,
                            {"--json", "--timeout", "0.5", "--only", "connect.message-latency", server.server()},
                            {"PATH=/nonexistent"});
    harness::RunResult r = run.finish(60000);
    // The sizes are strings because they end the JSON keys, as in "median_ms_4096".
    for (const char* size : {"1", "1024", "4096", "16384", "65536"}) {
        double median = json_value(r.out, "connect.message-latency", std::string("median_ms_") + size);
        double p90 = json_value(r.out, "connect.message-latency", std::string("p90_ms_") + size);
        // json_value() gives -1 for a key that is not there, so this also fails when a size is
        // missing from the document.
        EXPECT_GT(median, 0) << size << "\n" << r.out;
        EXPECT_GE(p90, median) << size;
        // Messages of 1 and 1024 bytes fit in the part sent at once. Each larger one meets at
        // least one pause of 50 ms on its way, so its median cannot be lower.
        if (std::string(size) != "1" && std::string(size) != "1024") {
            EXPECT_GE(median, 50) << size;
        }
    }
    // A held segment is reported as non-strict, which does not make the run fail: the status stays
    // 0.
    EXPECT_NE(r.out.find("\"verdict\": \"non-strict\""), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
}

// REP and seconds as figures, for monitoring.
TEST(OperatorFigures, RepAndSecondsInJson) {
    // One script answers three checks and the gate, so a single run yields all the figures. The
    // silent client is recognised by its missing greeting, the BIND by its command and the
    // unresolvable name by its ATYP.
    std::string address = harness::next_loopback_address();
    ScriptServer server(address, [](const Client& c) {
        // The silent client is closed after a second.
        if (!greeting_within(c.fd, 1000)) return;
        Request r;
        // greeting_within() only peeked, so the whole greeting is still there for greet().
        if (!c.greet(0) || !c.read_request(&r)) return;
        if (r.command == 2) return c.reply(2);
        // The REP given here, 4, differs from the 2 for BIND above, so a figure filed under the
        // wrong check would show.
        if (r.atyp == 3 && r.name != "localhost") return c.reply(4);
        connect_and_copy(c, r);
    });
    ASSERT_TRUE(server.start());
    harness::ProgramRun run(kSockscheck,
                            {"--json", "--timeout", "0.5", "--lookups", "--slow", "--slow-limit", "3", "--only",
                             "connect.unresolvable,bind.wildcard,timeout.silent-client", server.server()},
                            {"PATH=/nonexistent"});
    harness::RunResult r = run.finish(60000);
    EXPECT_EQ(json_value(r.out, "connect.unresolvable", "rep"), 4) << r.out;
    EXPECT_EQ(json_value(r.out, "bind.wildcard", "rep"), 2) << r.out;
    double seconds = json_value(r.out, "timeout.silent-client", "seconds");
    // The script waits at least 1 s before it closes, and 3 s is the limit given. A figure of 3 or
    // more would mean that the close was not noticed.
    EXPECT_GE(seconds, 1.0) << r.out;
    EXPECT_LT(seconds, 3.0) << r.out;
}

// A run without --lookups asks the server for no name but localhost.
TEST(Lookups, ADefaultRunNamesOnlyLocalhost) {
    std::string address = harness::next_loopback_address();
    // Shared pointers, because the script keeps its own copies and may still be running for a
    // client when the test reads the set. The mutex guards each access for the same reason.
    auto names = std::make_shared<std::set<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    ScriptServer server(address, [names, mutex](const Client& c) {
        Request r;
        if (!c.greet(0) || !c.read_request(&r)) return;
        // Recorded before the command is looked at, so a name in a CONNECT, BIND or UDP ASSOCIATE
        // request is caught alike.
        if (r.atyp == 3) {
            std::lock_guard<std::mutex> lock(*mutex);
            names->insert(r.name);
        }
        if (r.command == 3) {
            // Names also travel in the headers of UDP datagrams, which the request does not show.
            // The callback puts them in the same set.
            return udp_relay(c, drops_none, 0, [names, mutex](const std::string& name) {
                std::lock_guard<std::mutex> lock(*mutex);
                names->insert(name);
            });
        }
        connect_and_copy(c, r);
    });
    ASSERT_TRUE(server.start());
    // Runs everything but the throughput check, since any check might send a name. Neither
    // --lookups nor --slow is given.
    harness::ProgramRun run(kSockscheck, {"--timeout", "0.5", "--skip", "throughput.connect", server.server()},
                            {"PATH=/nonexistent"});
    harness::RunResult r = run.finish(120000);
    // These two checks are the ones that use localhost. Their passing shows that names did reach
    // the script, both in a request and in a datagram.
    EXPECT_EQ(line_of(r.out, "connect.domain").verdict, "pass") << r.out;
    EXPECT_EQ(line_of(r.out, "udp.domain").verdict, "pass") << r.out;
    std::lock_guard<std::mutex> lock(*mutex);
    // Equality works both ways: another name in the set fails, and so does an empty set, which
    // would mean that nothing was recorded.
    EXPECT_EQ(*names, std::set<std::string>{"localhost"}) << r.out;
}

// --long-user takes its password from the environment only.
TEST(LongUser, NeedsItsPasswordInTheEnvironment) {
    // The environment lacks SOCKSCHECK_LONG_PASSWORD on purpose, and no server is started: the run
    // has to stop at its arguments. Status 2 sets this apart from the 1 of a failed check.
    harness::ProgramRun run(kSockscheck, {"--long-user", kLongUser, "127.0.0.1"}, {"PATH=/nonexistent"});
    harness::RunResult r = run.finish(10000);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--long-user needs its password in SOCKSCHECK_LONG_PASSWORD (1 to 255 bytes)"),
              std::string::npos)
        << r.err;
}

}  // namespace
