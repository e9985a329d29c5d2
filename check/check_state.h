// sockscheck's one state record: the command line, the addresses it works
// with, its own far end (the echo peers) and the verdict of every check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/endpoint.h"
#include "platform/zero_copy.h"

namespace check {

enum ExitStatus : int {
    kExitPassed = 0,        // no check failed
    kExitFailed = 1,        // a check failed, or a required one did not pass
    kExitUsage = 2,         // the command line is wrong
    kExitUnreachable = 3,   // no SOCKS v5 server answers at SERVER
    kExitInconclusive = 4,  // a SOCKS v5 server answers, but no CONNECT could be made
};

// NonStrict: a SHOULD not met or a lenient form taken, a pass unless --strict.
// XFail and XPass: a fail or a pass of a check listed as an expected failure.
enum class Verdict { Pending, Pass, Fail, Unsupported, Skipped, Info, NonStrict, XFail, XPass };

// In the order they run and are shown: the order of kCheckTable (check/table.h).
enum CheckId : int {
    kMethodNone,
    kMethodUnacceptable,
    kMethodGssapi,
    kAuthRfc1929,
    kAuthRfc1929WrongPassword,
    kAuthKitForm,
    kAuthVersionByte,
    kAuthLongCredentials,
    kAuthEmptyPassword,
    kConnectIpv4,
    kConnectHalfClose,
    kConnectHalfCloseRemote,
    kConnectDomain,
    kConnectIpv6,
    kConnectRefused,
    kConnectUnresolvable,
    kConnectMessageLatency,
    kRequestUnknownCommand,
    kRequestUnknownAddressType,
    kRequestPipelined,
    kRequestSegmented,
    kBindAccept,
    kBindForeignPeer,
    kBindWildcard,
    kUdpEcho,
    kUdpFragmentDropped,
    kUdpForeignSourceDropped,
    kUdpEndsWithTcp,
    kUdpDomain,
    kUdpIpv6,
    kUdpIdleKeep,
    kReplyBoundAddress,
    kSocks4OnV5Port,
    kTimeoutSilentClient,
    kTimeoutStalledGreeting,
    kKitFtp,
    kKitPing,
    kLatencyConnect,
    kThroughputConnect,
    kCheckCount
};

constexpr size_t kDetailSize = 400;
constexpr size_t kTextSize = 256;

// A figure of a check's, under the key that the JSON gives it ("rep",
// "median_ms", "p90_ms", "min_ms", "max_ms", "samples", "through_mbps",
// "straight_mbps", "spread_percent", "bytes").
struct Value {
    char key[24] = {};
    double number = 0;
};
constexpr int kMaxValues = 12;

struct Outcome {
    Verdict verdict = Verdict::Pending;
    int64_t ms = 0;
    char detail[kDetailSize] = {};
    Value values[kMaxValues];
    int value_count = 0;
    bool required_unmet = false;  // a fail only because --require asked for it (unsupported or skipped)
};

// Adds a figure; one past kMaxValues is dropped, a key given twice keeps the last number.
void add_value(Outcome& o, const char* key, double number);

// Whether a check runs, or was left out on purpose by --only or --skip.
enum class Selection : uint8_t { Run, LeftOutByOnly, LeftOutBySkip };

// A network that the server's BIND and relay addresses may lie in besides
// the address the checker connected to (--bound-ok NET/LEN).
struct Network {
    platform::Endpoint address;
    int prefix = 0;
};
constexpr int kMaxBoundOk = 8;

// How the run is shown: the table (or --json, --tap), or for a monitoring system.
enum class Format : uint8_t { Table, Prometheus, Nagios };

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
    bool strict = false;           // a non-strict verdict counts as a failure
    char log_dir[kTextSize] = {};  // --log-dir: a byte log per check; empty for none
    bool expected_failure[kCheckCount] = {};
    Network bound_ok[kMaxBoundOk];
    int bound_ok_count = 0;
    // What CI and scripts ask for.
    bool list = false;           // --list: the table of checks, and the end
    bool tap = false;            // TAP on standard output instead of the table
    char junit[kTextSize] = {};  // --junit FILE; empty for none
    bool only_given = false;
    bool only[kCheckCount] = {};  // matched by --only
    bool skip[kCheckCount] = {};  // matched by --skip
    // The checks that server operators need.
    bool lookups = false;  // --lookups: a name the server must look up beyond this host
    bool slow = false;     // --slow: the checks that wait for the server's own time-outs
    int slow_limit_s = 60;
    char long_user[kTextSize] = {};      // --long-user NAME
    char long_password[kTextSize] = {};  // from SOCKSCHECK_LONG_PASSWORD
    // Fleets and monitoring.
    Format format = Format::Table;
    char output[kTextSize] = {};   // --output FILE for --format prometheus
    int deadline_ms = 0;           // --deadline: no check starts later; 0 for none
    char targets[kTextSize] = {};  // --targets FILE ("-": standard input)
    int parallel = 8;
    char compare[kTextSize] = {};  // --compare OLD
    char serve[kTextSize] = {};    // --serve ADDRESS:PORT
    char config[kTextSize] = {};
    int max_concurrent = 16;
};

// A connection that the TCP echo peer accepted during the running check.
struct Accepted {
    platform::Endpoint from;
    uint64_t echoed = 0;  // bytes it sent back
    bool end_seen = false;
    bool own = false;         // it came from one of the checker's own sockets: never counts
    bool shut = false;        // the peer shut its sending side first (connect.half-close-remote)
    uint64_t after_shut = 0;  // bytes that came after that
};
constexpr int kMaxAccepted = 64;
constexpr int kMaxOwn = 128;
constexpr int kMaxLoggedHandles = 64;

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
    int record = -1;          // its entry in CheckState::accepted, -1 for none
    uint64_t shut_after = 0;  // shuts its sending side once it echoed so many bytes; 0: never
};

// What a throughput transfer sends to the sink, and the file it sends from.
constexpr uint64_t kSinkBytes = uint64_t{64} << 20;
constexpr uint64_t kPatternFileSize = uint64_t{4} << 20;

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
    int file = -1;  // sends the file's bytes (the pattern from offset 0) with the kernel's help
};

// The first datagram of a tag that the UDP echo peer got.
struct Seen {
    uint8_t tag = 0;
    size_t size = 0;
    platform::Endpoint from;
    bool arrived = false;
};

constexpr int kMaxEchoConnections = 24;
constexpr int kMaxListeners = 3;

enum class Reached { Pending, Socks5, Unreachable, NotSocks5 };

struct CheckState {
    Options options;
    platform::Endpoint server;         // with its port
    char server_text[kTextSize] = {};  // as the output names it
    platform::Endpoint listen;         // the checker's own address
    platform::Endpoint listen6;        // its IPv6 one, family 0 when there is none
    bool name_usable = false;
    Reached reached = Reached::Pending;  // method.none's finding
    char reach_why[kDetailSize] = {};    // why no SOCKS v5 server answers
    bool server_wants_auth = false;      // method.none saw 255

    // The echo peers.
    platform::Handle tcp_listeners[kMaxListeners] = {-1, -1, -1};
    platform::Endpoint tcp_peer4, tcp_peer6;  // where the TCP echo peer listens
    EchoConnection echoes[kMaxEchoConnections];
    platform::Handle sink_listener = -1;  // a peer that takes and counts, for throughput
    platform::Endpoint sink_at;
    // When not 0, the next connection the TCP echo peer accepts from the
    // server shuts its sending side after echoing so many bytes.
    uint64_t peer_shuts_after = 0;
    platform::Handle udp_peer = -1;
    platform::Endpoint udp_peer_at;
    // Its IPv6 socket, on the same port where it can be: a name may resolve to either.
    platform::Handle udp_peer6 = -1;
    platform::Endpoint udp_peer6_at;
    // On 127.0.0.1 as well, same port, where "localhost" goes and the checker listens elsewhere.
    platform::Handle udp_peer_lo = -1;
    uint8_t datagram[65536 + 512];
    uint8_t last_tag = 0x40;

    // What the echo peers saw during the running check, cleared when it begins:
    // a record per tag handed out (junk cannot push one out), the connections
    // accepted, and the checker's own sockets, whose traffic never counts.
    Seen seen[256];
    bool tag_current[256] = {};
    Accepted accepted[kMaxAccepted];
    int accepted_count = 0;
    int turned_away = 0;  // connections the echo peer had no slot for
    platform::Endpoint own[kMaxOwn];
    platform::Endpoint own_to[kMaxOwn];  // where each connected (family 0: a datagram socket)
    int own_count = 0;

    uint8_t block[65536];     // a transfer's bytes on their way
    uint8_t expected[65536];  // what they should be
    uint8_t sink_block[65536];
    // The kernel's help for the throughput transfers, where the system has it.
    platform::Discard discard;
    bool discard_open = false;
    int pattern_file = -1;  // kPatternFileSize bytes that a throughput transfer sends over and over

    Transfer* transfers[2] = {nullptr, nullptr};  // being driven now

    Outcome outcomes[kCheckCount];
    CheckId running = kMethodNone;          // the check whose figures a reply's REP goes to
    Selection selection[kCheckCount] = {};  // set from --only and --skip before the run
    bool header_shown = false;
    int64_t started_ms = 0;       // the running check's start (monotonic)
    int64_t started_unix_ms = 0;  // the run's start, wall clock, for "started"
    int64_t duration_ms = 0;      // the whole run's
    // The running check's byte log (--log-dir), and the sockets it has named.
    std::FILE* log = nullptr;
    int64_t log_started_us = 0;
    platform::Handle log_handles[kMaxLoggedHandles];
    int log_handle_count = 0;

    // A SOCKS v5 server answered, but no CONNECT could be made: the run proves nothing.
    int64_t deadline_at_ms = 0;    // monotonic; 0 for none (--deadline)
    bool deadline_passed = false;  // checks were left for it
    bool inconclusive = false;
    char inconclusive_why[kDetailSize] = {};
    bool report_lost = false;  // a report file (--junit, GITHUB_STEP_SUMMARY) was not written whole
};

extern CheckState g_check;

}  // namespace check
