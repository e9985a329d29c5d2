// sockscheck's one state record: the command line, the addresses it works
// with, its own far end (the echo peers) and the verdict of every check.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/endpoint.h"

namespace check {

enum ExitStatus : int {
    kExitPassed = 0,       // no check failed
    kExitFailed = 1,       // a check failed, or a required one did not pass
    kExitUsage = 2,        // the command line is wrong
    kExitUnreachable = 3,  // no SOCKS v5 server answers at SERVER
};

enum class Verdict { Pending, Pass, Fail, Unsupported, Skipped, Info };

// In the order they run and are shown.
enum CheckId : int {
    kMethodNone,
    kMethodUnacceptable,
    kAuthRfc1929,
    kAuthRfc1929WrongPassword,
    kAuthKitForm,
    kConnectIpv4,
    kConnectHalfClose,
    kConnectDomain,
    kConnectIpv6,
    kConnectRefused,
    kRequestUnknownCommand,
    kRequestUnknownAddressType,
    kBindAccept,
    kBindForeignPeer,
    kUdpEcho,
    kUdpFragmentDropped,
    kUdpForeignSourceDropped,
    kUdpEndsWithTcp,
    kKitFtp,
    kKitPing,
    kLatencyConnect,
    kThroughputConnect,
    kCheckCount
};

constexpr size_t kDetailSize = 400;
constexpr size_t kTextSize = 256;

struct Outcome {
    Verdict verdict = Verdict::Pending;
    int64_t ms = 0;
    char detail[kDetailSize] = {};
};

struct Options {
    char server[kTextSize] = {};  // SERVER as given, without the port
    uint16_t port = 1080;
    bool port_given = false;
    char user[kTextSize] = {};
    char password[kTextSize] = {};
    bool user_given = false;
    bool kit_auth = false;
    bool json = false;
    int timeout_ms = 5000;
    char timeout_text[32] = "5";  // as given, for the details
    platform::Endpoint listen;    // family 0: the default
    platform::Endpoint foreign;   // family 0: none
    char name[kTextSize] = {};
    bool name_given = false;
    bool required[kCheckCount] = {};
    char ftp[kTextSize] = {};
};

// A TCP connection that the echo peer serves: whatever comes goes back; at the
// end of what comes it sends kEndMarker and closes.
constexpr size_t kEchoRing = 65536;
struct EchoConnection {
    platform::Handle handle = -1;
    platform::Endpoint peer;
    uint8_t ring[kEchoRing];
    size_t head = 0, length = 0;
    bool end_seen = false;
    size_t marker_sent = 0;
    bool sink = false;  // takes kSinkBytes without an echo
    uint64_t sunk = 0;
};

// What a throughput transfer sends to the sink.
constexpr uint64_t kSinkBytes = uint64_t{64} << 20;

// A transfer that a check drives on its own connection: `to_send` bytes of the
// pattern out, `to_receive` bytes back compared with it.
struct Transfer {
    platform::Handle handle = -1;
    uint32_t seed = 0;
    uint64_t to_send = 0, sent = 0;
    uint64_t to_receive = 0, received = 0;
    uint64_t mismatch_at = UINT64_MAX;
    bool shut_after_send = false, shut = false;
    bool want_end = false;  // keeps reading past to_receive until the end
    size_t want_extra = 0;  // keeps reading until so many bytes came past to_receive
    bool end = false, failed = false;
    int error = 0;
    uint8_t extra[64] = {};  // what came past to_receive
    size_t extra_length = 0;
    int64_t last_progress_ms = 0;
};

// One datagram that the UDP echo peer got.
struct Seen {
    uint8_t tag = 0;
    size_t size = 0;
    platform::Endpoint from;
};

constexpr int kMaxEchoConnections = 24;
constexpr int kMaxSeen = 64;
constexpr int kMaxListeners = 3;

struct CheckState {
    Options options;
    platform::Endpoint server;         // with its port
    char server_text[kTextSize] = {};  // as the output names it
    platform::Endpoint listen;         // the checker's own address
    platform::Endpoint listen6;        // its IPv6 one, family 0 when there is none
    bool name_usable = false;
    bool server_wants_auth = false;  // method.none saw 255
    bool connect_works = false;      // connect.ipv4 passed
    bool bind_works = false;         // bind.accept passed
    // How the UDP checks go on after udp.echo: its verdict when the server
    // refused the association, and whether a datagram came through.
    Verdict udp_refused = Verdict::Pending;
    char udp_refusal[kDetailSize] = {};

    // The echo peers.
    platform::Handle tcp_listeners[kMaxListeners] = {-1, -1, -1};
    platform::Endpoint tcp_peer4, tcp_peer6;  // where the TCP echo peer listens
    EchoConnection echoes[kMaxEchoConnections];
    platform::Handle sink_listener = -1;  // a peer that takes and counts, for throughput
    platform::Endpoint sink_at;
    platform::Handle udp_peer = -1;
    platform::Endpoint udp_peer_at;
    Seen seen[kMaxSeen];
    int seen_count = 0;
    int ends_seen = 0;  // connections whose end (or reset) the echo peer saw
    uint8_t datagram[65536 + 512];
    uint8_t last_tag = 0x40;

    uint8_t block[65536];     // a transfer's bytes on their way
    uint8_t expected[65536];  // what they should be
    uint8_t sink_block[65536];

    Transfer* transfers[2] = {nullptr, nullptr};  // being driven now

    Outcome outcomes[kCheckCount];
    bool header_shown = false;
    int64_t started_ms = 0;
};

extern CheckState g_check;

}  // namespace check
