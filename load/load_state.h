// socksload's one state record: the command line, the addresses it works
// with, its own far end (the echo peers), the workers with their sessions,
// and what the run measured.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "load/histogram.h"
#include "platform/endpoint.h"

namespace load {

enum ExitStatus : int {
    kExitOk = 0,           // every threshold met, and sessions completed
    kExitFailed = 1,       // a threshold not met, or not one session completed
    kExitUsage = 2,        // the command line is wrong
    kExitUnreachable = 3,  // no SOCKS v5 server answers at SERVER
};

enum class Mode { Connect, Hold, Stream, Udp, Bind };
enum class Model { Closed, Open, Ramp };
enum class Direction { Up, Down, Both };

// The steps of a session; each has its own time-out, its own latency (those
// that end in an answer) and its own failures.
enum Phase : int {
    kPhaseConnect,      // TCP connect
    kPhaseMethod,       // the method selection
    kPhaseAuth,         // the RFC 1929 answer
    kPhaseReply,        // the reply to CONNECT, BIND or UDP ASSOCIATE
    kPhaseSecondReply,  // BIND's second reply
    kPhaseFirstByte,    // the first echoed byte
    kPhaseSession,      // the whole session
    kPhaseRoundTrip,    // a datagram through the relay and back
    kPhaseData,         // data moving after the first byte (failures only)
    kPhaseHeld,         // a held session (failures only)
    kPhaseCount
};
constexpr int kTimedPhases = kPhaseData;  // those with latencies

// Why a session failed. The local ones are this machine's, not the server's.
enum Cause : int {
    kCauseRefused,      // the TCP connect refused
    kCauseReset,        // a reset
    kCauseClosed,       // the server closed the connection
    kCauseTimeout,      // no answer within --timeout
    kCauseNoMethod,     // 05 ff: none of the methods offered
    kCauseAuthRefused,  // the RFC 1929 answer was not 0
    kCauseBadReply,     // bytes that break RFC 1928
    kCauseCorrupted,    // the echo came back other than it went
    kCauseUnreachable,  // the connect failed otherwise (no route, ...)
    kCauseLocalDescriptors,
    kCauseLocalPorts,
    kCauseLocalMemory,
    kCauseLocalOther,
    kCauseRep,  // + REP - 1, for REP 1 to 255
    kCauseCount = kCauseRep + 255
};
constexpr int kFirstLocalCause = kCauseLocalDescriptors;

constexpr size_t kTextSize = 256;
constexpr int kMaxThreads = 16;
constexpr int kMaxSources = 16;
constexpr int kMaxThresholds = 16;
constexpr int kMaxSeconds = 3600 * 24;
constexpr int kMaxRampSteps = 64;

enum class Metric { Percentile, Max, Errors, Rate, Completed, Held, Loss, Throughput };
enum class Compare { Less, LessEqual, Greater, GreaterEqual };

struct Threshold {
    char text[64] = {};  // as given
    Metric metric = Metric::Percentile;
    int phase = kPhaseSession;
    double percent = 99;  // for Percentile
    Compare compare = Compare::Less;
    double value = 0;  // µs for latencies, percent for Errors and Loss
};

struct Options {
    Mode mode = Mode::Connect;
    Model model = Model::Closed;
    bool concurrency_given = false, rate_given = false, sessions_given = false;
    int concurrency = 16;
    double rate = 0;  // sessions (udp: datagrams per association) a second
    double ramp_from = 0, ramp_to = 0, ramp_step = 0;
    int64_t ramp_step_us = 10 * 1000000LL;
    int64_t duration_us = 10 * 1000000LL;
    int64_t warmup_us = 0;
    uint64_t sessions = 0;  // 0: no limit but the duration
    uint64_t bytes = 64;
    Direction direction = Direction::Both;
    int64_t max_p99_us = 100 * 1000;
    int threads = 0;  // 0: one per processor, at most kMaxThreads
    platform::Endpoint sources[kMaxSources];
    int source_count = 0;
    platform::Endpoint listen;  // family 0: the default
    char user[kTextSize] = {};
    char password[kTextSize] = {};
    bool user_given = false;
    int64_t timeout_us = 5 * 1000000LL;
    Threshold thresholds[kMaxThresholds];
    int threshold_count = 0;
    bool json = false;
    char plot[kTextSize] = {};
    bool direct = false;
    char server[kTextSize] = {};  // SERVER as given, without the port
    bool server_given = false;
    uint16_t port = 1080;
    char command_line[1024] = {};  // for the record of the run
};

// Counters that a worker bumps and the main thread reads while it runs.
struct Counters {
    std::atomic<uint64_t> started{0}, completed{0}, failed{0}, in_flight{0};
    std::atomic<uint64_t> bytes_sent{0}, bytes_received{0};
    std::atomic<uint64_t> established{0};  // hold: open now
    std::atomic<uint64_t> datagrams_sent{0}, datagrams_received{0}, datagrams_reordered{0}, datagrams_bad{0};
    std::atomic<uint64_t> failures[kCauseCount][kPhaseCount];
};

enum class State : uint8_t {
    Free,
    Connecting,
    Method,
    Auth,
    Reply,
    BindConnecting,  // our connection to BIND's address
    SecondReply,
    Echo,
    Stream,
    Held,
    Udp,
    Draining,  // udp: the last datagrams on their way back
};

// The longest reply (a name of 255) fits `in`; the greeting and the RFC 1929
// form (515 bytes at most) fit `out`.
constexpr size_t kSessionIn = 320, kSessionOut = 520, kFarBuffer = 256;

struct Session {
    State state = State::Free;
    int phase = kPhaseConnect;
    platform::Handle handle = -1;          // to the server, or straight to the echo peer
    platform::Handle far = -1;             // bind: to the bound address; udp: the datagram socket
    uint8_t watched = 0, far_watched = 0;  // what the poller watches them for: 0 nothing yet, else 1 + write
    bool recording = false;                // past the warm-up
    int64_t scheduled_us = 0;              // its start on the schedule (open) or its start (closed)
    int64_t phase_us = 0;                  // when the current phase began
    int64_t deadline_us = 0;               // 0: none
    uint8_t in[kSessionIn];
    size_t in_length = 0;
    uint8_t out[kSessionOut];
    size_t out_length = 0, out_sent = 0;
    uint32_t seed = 0;
    uint64_t sent = 0, received = 0;  // echo and stream data
    bool first_byte = false;
    platform::Endpoint relay;  // udp: where datagrams go
    uint64_t next_sequence = 0, highest_sequence = 0, datagrams_back = 0;
    bool any_back = false;
    uint8_t far_buffer[kFarBuffer];  // bind: what the far end echoes
    size_t far_length = 0;
};

// Session `index` of the whole run starts at start_us + index / rate; a
// worker takes every `stride`-th, beginning at its own index.
struct OpenSchedule {
    int64_t start_us = 0;
    double rate = 1;
    uint64_t stride = 1;
    uint64_t next = 0;  // the index of the next session it starts
};

struct Worker {
    int index = 0;
    platform::Handle poller = -1;
    std::unique_ptr<Session[]> sessions;
    int capacity = 0;  // sessions it may hold at once
    int active = 0;
    int free_hint = 0;
    // What it is to do in this segment of the run.
    int concurrency = 0;  // closed model: in flight
    uint64_t quota = 0;   // sessions to start; 0: no limit
    uint64_t started = 0;
    bool open_model = false;
    OpenSchedule schedule;
    // No session starts from stop_starting_us; held, streaming and udp
    // sessions end at end_us; whatever is still in flight at stop_us is
    // given up as timed out.
    int64_t record_from_us = 0, stop_starting_us = 0, end_us = 0, stop_us = 0;
    int64_t pause_until_us = 0;  // closed model: no starts before, after a local failure
    std::atomic<bool> done{false};
    int64_t cpu_us = 0, wall_us = 0;
    Counters counters;
    Histogram phases[kTimedPhases];
    // stream: each session's bytes a second, for the spread
    std::unique_ptr<double[]> stream_rates;
    int stream_rate_count = 0;
    int source_next = 0;
    std::thread thread;
};

// One second of the run.
struct SecondSample {
    double elapsed = 0;
    double rate = 0;  // completed in that second
    uint64_t in_flight = 0;
    uint64_t errors = 0;                // failed in that second
    int64_t p50 = 0, p90 = 0, p99 = 0;  // of the sessions that ended in it, µs
};

struct RampStep {
    double asked = 0, achieved = 0;
    uint64_t completed = 0, failed = 0;
    int64_t p50 = 0, p99 = 0;
    bool held = false;
};

struct LoadState {
    Options options;
    platform::Endpoint server;  // with its port; family 0 with --direct and no SERVER
    char server_text[kTextSize] = {};
    platform::Endpoint listen;  // the address of the echo peers
    platform::Endpoint tcp_peer, udp_peer;
    int peer_threads = 0;
    std::thread peer_thread[kMaxThreads];
    platform::Handle peer_poller[kMaxThreads] = {};
    std::atomic<bool> peers_stop{false};
    std::atomic<uint64_t> peer_accepted{0};
    platform::Handle peer_listener[kMaxThreads] = {};
    platform::Handle peer_datagram[kMaxThreads] = {};

    int threads = 1;
    Worker workers[kMaxThreads];
    std::atomic<bool> stop{false};  // Ctrl+C
    bool interrupted = false;
    std::atomic<uint64_t> open_now{0}, open_peak{0};  // hold: sessions established now, and at most
    uint64_t descriptor_limit = 0;
    char started[40] = {};  // the start, UTC

    // What the whole run measured, merged at the end.
    HistogramCopy totals[kTimedPhases];
    uint64_t started_sessions = 0, completed = 0, failed = 0;
    uint64_t bytes_sent = 0, bytes_received = 0;
    uint64_t held = 0;  // hold: the most open at once
    uint64_t datagrams_sent = 0, datagrams_received = 0, datagrams_reordered = 0, datagrams_bad = 0;
    uint64_t failures[kCauseCount][kPhaseCount] = {};
    int64_t measured_us = 0;  // the span the rate is taken over
    double busiest = 0;       // the highest share of a worker's time on the processor
    int busiest_worker = 0;
    double stream_min = 0, stream_median = 0, stream_max = 0;  // per-session bytes a second

    SecondSample seconds[kMaxSeconds];
    int second_count = 0;
    RampStep steps[kMaxRampSteps];
    int step_count = 0;
    double capacity = 0;  // ramp: the highest rate that held
    HistogramCopy snapshot, previous, interval;
};

extern LoadState g_load;

}  // namespace load
