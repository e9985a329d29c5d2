/*
 * Finds the addresses, checks that the server speaks SOCKS v5, then drives the worker threads and
 * gathers their numbers in LoadState. place comes before probe, which connects to the address that
 * place fills in. run_load prepares the workers once and runs one segment, or one per ramp step.
 * Within a segment run_segment hands out the shares, starts the threads, samples them about once a
 * second and joins them; merge_segment then adds their counts to the run's. Sampling overwrites
 * the interval, snapshot and previous histograms, and a ramp step reuses interval once its threads
 * have ended.
 */
#include "load/run.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/socks_wire.h"
#include "load/schedule.h"
#include "load/texts.h"
#include "load/worker.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/events.h"
#include "platform/process.h"
#include "platform/readiness.h"

namespace load {
namespace {

using platform::NetResult;

void ms_text(int64_t us, char* out, size_t size) {
    std::snprintf(out, size, "%.3f ms", static_cast<double>(us) / 1000);
}

// Waits for at least `want` bytes in all, or a full reply as `complete` judges.
enum class Got { Bytes, Closed, TimedOut, Failed };
// Appends at *length and returns after the first successful read, so callers loop until their
// parser has a whole reply. The deadline is fixed on entry, so wakeups without data do not extend
// it, and the cap on tries ends a wait on a handle that keeps reporting ready with nothing to
// read.
Got receive_some(platform::Handle h, uint8_t* buffer, size_t max, size_t* length, int timeout_ms) {
    platform::Readiness r;
    r.handle = h;
    r.want_read = true;
    int64_t until = platform::monotonic_milliseconds() + timeout_ms;
    for (int tries = 0; tries < 1000; ++tries) {
        int64_t left = until - platform::monotonic_milliseconds();
        if (left <= 0) return Got::TimedOut;
        int ready = platform::wait_ready(&r, 1, static_cast<int>(left));
        if (ready < 0) return Got::Failed;
        if (ready == 0) continue;
        size_t moved = 0;
        int error = 0;
        NetResult n = platform::stream_receive(h, buffer + *length, max - *length, &moved, &error);
        if (n == NetResult::WouldBlock) continue;
        if (n != NetResult::Done) return n == NetResult::Closed ? Got::Closed : Got::Failed;
        *length += moved;
        return Got::Bytes;
    }
    return Got::TimedOut;
}

// Sends once and counts a partial send as a failure, which suits the probe's short handshake
// messages.
bool send_all(platform::Handle h, const uint8_t* bytes, size_t n) {
    size_t moved = 0;
    int error = 0;
    return platform::stream_send(h, bytes, n, &moved, &error) == NetResult::Done && moved == n;
}

// Seconds since the run's start, for the series.
double seconds_since(int64_t start, int64_t now) { return static_cast<double>(now - start) / 1e6; }

struct Totals {
    uint64_t started = 0, completed = 0, failed = 0, in_flight = 0;
};

// Workers may still be counting, so the relaxed loads give sums from slightly different moments;
// that is close enough for the display and the series.
Totals sum_counters(LoadState& s) {
    Totals t;
    for (int i = 0; i < s.threads; ++i) {
        Counters& c = s.workers[i].counters;
        t.started += c.started.load(std::memory_order_relaxed);
        t.completed += c.completed.load(std::memory_order_relaxed);
        t.failed += c.failed.load(std::memory_order_relaxed);
        t.in_flight += c.in_flight.load(std::memory_order_relaxed);
    }
    return t;
}

// Works from cumulative numbers: `last` and s.previous hold the state at the previous sample, and
// the differences describe the time since. Both must move forward on each call, or sessions would
// be counted in two samples.
void sample_second(LoadState& s, int64_t run_start, int64_t now, Totals& last, bool show) {
    copy_clear(s.snapshot);
    for (int i = 0; i < s.threads; ++i) copy_add(s.snapshot, s.workers[i].phases[kPhaseSession]);
    // The segment's sums so far beside what earlier segments gave.
    HistogramCopy& so_far = s.interval;
    // The interval histogram is used twice. First it holds the whole run so far, for the displayed
    // percentiles, which must be read before it is cleared for this sample's own sessions.
    copy_clear(so_far);
    copy_add(so_far, s.snapshot);
    copy_add(so_far, s.totals[kPhaseSession]);
    int64_t p50_so_far = percentile(so_far, 50), p99_so_far = percentile(so_far, 99);
    copy_clear(so_far);
    copy_add(so_far, s.snapshot);
    // With 500 sessions in the snapshot and 380 in the previous one, the percentiles stored below
    // cover the 120 between them.
    copy_subtract(so_far, s.previous);
    Totals t = sum_counters(s);
    // Once the series is full no more samples are stored, but the display and the baselines below
    // still advance.
    if (s.second_count < kMaxSeconds) {
        SecondSample& x = s.seconds[s.second_count++];
        x.elapsed = seconds_since(run_start, now);
        x.rate = static_cast<double>(t.completed - last.completed);
        x.in_flight = t.in_flight;
        x.errors = t.failed - last.failed;
        x.p50 = percentile(so_far, 50);
        x.p90 = percentile(so_far, 90);
        x.p99 = percentile(so_far, 99);
    }
    copy_clear(s.previous);
    copy_add(s.previous, s.snapshot);
    if (show) {
        char p50[32], p99[32], line[256];
        ms_text(p50_so_far, p50, sizeof p50);
        ms_text(p99_so_far, p99, sizeof p99);
        int n = std::snprintf(line, sizeof line, kSecondLine, seconds_since(run_start, now),
                              static_cast<double>(t.completed - last.completed),
                              static_cast<unsigned long long>(t.in_flight),
                              static_cast<unsigned long long>(s.failed + t.failed), p50, p99);
        // snprintf returns the length the full text would need, so a result of 300 is cut to 255,
        // the most that fits in line beside its terminator.
        if (n > 0) platform::error_write(line, static_cast<unsigned long>(n < 255 ? n : 255));
    }
    last = t;
}

// Folds a segment's counters and histograms into the run's.
void merge_segment(LoadState& s) {
    // Runs once per segment, after the threads are joined: the sums are added to the run's, so a
    // second call would count the segment twice.
    for (int i = 0; i < s.threads; ++i) {
        Worker& w = s.workers[i];
        Counters& c = w.counters;
        s.started_sessions += c.started.load();
        s.completed += c.completed.load();
        s.failed += c.failed.load();
        s.bytes_sent += c.bytes_sent.load();
        s.bytes_received += c.bytes_received.load();
        s.datagrams_sent += c.datagrams_sent.load();
        s.datagrams_received += c.datagrams_received.load();
        s.datagrams_reordered += c.datagrams_reordered.load();
        s.datagrams_bad += c.datagrams_bad.load();
        for (int cause = 0; cause < kCauseCount; ++cause) {
            for (int phase = 0; phase < kPhaseCount; ++phase)
                s.failures[cause][phase] += c.failures[cause][phase].load();
        }
        for (int p = 0; p < kTimedPhases; ++p) copy_add(s.totals[p], w.phases[p]);
        // The share of wall time spent on the CPU: 1.5 s of CPU in 2 s gives 0.75. A worker
        // without wall time counts as 0, which avoids dividing by zero, and the highest share over
        // all segments is kept with its worker.
        double busy = w.wall_us > 0 ? static_cast<double>(w.cpu_us) / static_cast<double>(w.wall_us) : 0;
        if (busy > s.busiest) {
            s.busiest = busy;
            s.busiest_worker = i;
        }
    }
}

// One stretch of load with the same model: the whole run, or a ramp's step.
bool run_segment(LoadState& s, Model model, double rate, int64_t start, int64_t run_start, int64_t warmup_us,
                 int64_t length_us, char* error, size_t size) {
    const Options& o = s.options;
    // With a warm-up of 2 s and a length of 10 s, recording begins 2 s after start and new
    // sessions stop at 12 s.
    int64_t record_from = start + warmup_us;
    int64_t stop_starting = record_from + length_us;
    int64_t end = stop_starting;
    if (o.mode == Mode::Hold) {
        // Held for --duration after the last session's scheduled start.
        int64_t last = start + static_cast<int64_t>(static_cast<double>(o.sessions - 1) * 1e6 / o.rate);
        // One microsecond past the last scheduled start, so that this session still falls before
        // the limit. For 1000 sessions at 500 per second the last start is 1.998 s after the
        // first.
        stop_starting = last + 1;
        end = last + o.duration_us;
    }
    // An association that started late still sends all its datagrams.
    if (o.mode == Mode::Udp) end = stop_starting + o.duration_us;
    // The latest limit handed to the workers, six timeouts and one second past the end: 61 s with
    // a timeout of 10 s.
    int64_t stop = end + 6 * o.timeout_us + 1000000;
    for (int i = 0; i < s.threads; ++i) {
        Worker& w = s.workers[i];
        worker_reset(w);
        w.index = i;
        w.open_model = model != Model::Closed;
        // The workers interleave one common schedule: of 4 threads, worker 1 takes sessions 1, 5,
        // 9 and so on, so together they give the asked rate without sharing a counter.
        w.schedule = OpenSchedule{start, rate, static_cast<uint64_t>(s.threads), static_cast<uint64_t>(i)};
        // The first workers take the remainder, so the shares add up exactly: 10 over 4 threads
        // gives 3, 3, 2 and 2. The quota below is split the same way.
        w.concurrency = o.concurrency / s.threads + (i < o.concurrency % s.threads ? 1 : 0);
        w.quota = 0;
        if (o.sessions > 0) {
            w.quota = o.sessions / static_cast<uint64_t>(s.threads) +
                      (static_cast<uint64_t>(i) < o.sessions % static_cast<uint64_t>(s.threads) ? 1 : 0);
            // With 2 sessions over 4 threads, workers 2 and 3 have no share and must not open any.
            if (w.quota == 0) w.concurrency = 0;
        }
        // An association lasts the run: one each, unless --sessions says more.
        if (o.mode == Mode::Udp && o.sessions == 0) w.quota = static_cast<uint64_t>(w.concurrency);
        w.record_from_us = record_from;
        w.stop_starting_us = stop_starting;
        w.end_us = end;
        w.stop_us = stop;
    }
    for (int i = 0; i < s.threads; ++i) {
        Worker& w = s.workers[i];
        // A quota of 0 also occurs when no session count was given, hence the test of o.sessions.
        // An open-model worker without a share gets a start limit equal to the segment's start.
        if (w.open_model && o.sessions > 0 && w.quota == 0) w.stop_starting_us = start;
        // The thread works on the Worker in place, so it must not move or be reset until the join
        // below.
        w.thread = std::thread(worker_run, &w);
    }
    (void)error;
    (void)size;
    // The workers' histograms belong to this segment alone, so a baseline left from an earlier
    // segment must not be subtracted from them.
    copy_clear(s.previous);
    Totals last = sum_counters(s);
    bool show = platform::error_is_terminal();
    // Samples fall on whole seconds of the run, not of the segment: a ramp step that starts 2.3 s
    // into the run is first sampled at 3 s.
    int64_t next_second = run_start + 1000000 * (static_cast<int64_t>(std::floor(seconds_since(run_start, start))) + 1);
    for (;;) {
        bool all_done = true;
        for (int i = 0; i < s.threads; ++i) all_done = all_done && s.workers[i].done.load();
        if (all_done) break;
        // An interrupt only raises the stop flag; the loop goes on until the workers report done,
        // so their counts can still be merged.
        if (platform::interrupt_noted() && !s.stop.load()) {
            s.stop.store(true);
            s.interrupted = true;
        }
        int64_t now = platform::monotonic_microseconds();
        if (now >= next_second) {
            sample_second(s, run_start, now, last, show);
            // Advances by a fixed second and not from `now`, so the delay of the 20 ms polling
            // does not add up over the run.
            next_second += 1000000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int i = 0; i < s.threads; ++i) s.workers[i].thread.join();
    if (show) platform::error_write("\n", 1);
    return true;
}

}  // namespace

ExitStatus place(LoadState& s, char* error, size_t size) {
    Options& o = s.options;
    if (o.server_given && !o.direct) {
        // A numeric address is taken as it is; only other text goes to the resolver, of whose
        // results the first is used.
        if (!platform::parse_numeric_address(o.server, &s.server)) {
            char reason[128] = {};
            platform::Endpoint found[8];
            if (platform::resolve_name(o.server, found, 8, reason, sizeof reason) == 0) {
                std::snprintf(error, size, kUnresolved, o.server, reason);
                return kExitUnreachable;
            }
            s.server = found[0];
        }
        // Set after either way of finding the address and before the text is made, so that
        // messages show the port in use.
        s.server.port = o.port;
        platform::endpoint_text(s.server, s.server_text, sizeof s.server_text);
    }
    // The extra turn, with i equal to source_count, checks the listen address. Family 0 marks an
    // address that was not given and is skipped.
    for (int i = 0; i < o.source_count + 1; ++i) {
        const platform::Endpoint& e = i < o.source_count ? o.sources[i] : o.listen;
        if (e.family != 0 && !platform::address_is_local(e)) {
            char shown[64];
            platform::address_text(e, shown, sizeof shown);
            std::snprintf(error, size, kAddressNotLocal, i < o.source_count ? "--source" : "--listen", shown);
            return kExitUsage;
        }
    }
    // A given address wins. Otherwise a loopback server, or none, gets the loopback address of its
    // family, and a remote one gets the local address that the route to it uses.
    if (o.listen.family != 0) {
        s.listen = o.listen;
    } else if (s.server.family == 0 || platform::is_loopback(s.server)) {
        platform::parse_numeric_address(s.server.family == 6 ? "::1" : "127.0.0.1", &s.listen);
    } else if (!platform::route_source(s.server, &s.listen)) {
        std::snprintf(error, size, kNoListen, s.server_text);
        return kExitUsage;
    }
    // Without a proxy there is no server to name, so the text shows the listen address instead.
    if (o.direct) platform::address_text(s.listen, s.server_text, sizeof s.server_text);
    return kExitOk;
}

ExitStatus probe(LoadState& s, char* error, size_t size) {
    const Options& o = s.options;
    int timeout_ms = static_cast<int>(o.timeout_us / 1000);
    NetResult result = NetResult::Failed;
    int e = 0;
    platform::Handle h = platform::stream_connect(s.server, platform::Endpoint{}, timeout_ms, &result, &e);
    if (h < 0) {
        std::snprintf(error, size, kCannotReach, s.server_text,
                      result == NetResult::TimedOut ? "no answer to the TCP connect" : platform::error_text(e));
        return kExitUnreachable;
    }
    uint8_t out[socks_wire::kMaxUserPassword];
    uint8_t in[64];
    size_t length = 0;
    // Offers exactly one method, so the reply tells whether the server takes the one the run will
    // use.
    uint8_t method = o.user_given ? socks_wire::kMethodUserPassword : socks_wire::kNoAuthentication;
    size_t n = socks_wire::build_greeting(&method, 1, out, sizeof out);
    ExitStatus status = kExitOk;
    if (!send_all(h, out, n)) {
        std::snprintf(error, size, kNotSocks5, s.server_text, "the greeting could not be sent");
        platform::close_handle(h);
        return kExitUnreachable;
    }
    uint8_t chosen = 0;
    socks_wire::Scan scan{socks_wire::Parse::NeedMore, 2};
    while (scan.parse == socks_wire::Parse::NeedMore) {
        // Replies may arrive in pieces, so bytes gather in `in` and are scanned again from the
        // start. Each wait has the full timeout to itself.
        Got got = receive_some(h, in, sizeof in, &length, timeout_ms);
        if (got != Got::Bytes) {
            std::snprintf(
                error, size, kNotSocks5, s.server_text,
                got == Got::TimedOut ? "no answer to the greeting" : "the connection closed after the greeting");
            platform::close_handle(h);
            return kExitUnreachable;
        }
        scan = socks_wire::scan_method_reply(in, length, &chosen);
    }
    // A reply that is not SOCKS v5 counts as unreachable and its first bytes are shown in hex; a
    // SOCKS v5 server that picks another method gives kExitFailed.
    if (scan.parse != socks_wire::Parse::Complete) {
        char hex[64];
        socks_wire::hex_text(in, length, 8, hex, sizeof hex);
        std::snprintf(error, size, kNotSocks5, s.server_text, hex);
        status = kExitUnreachable;
    } else if (chosen != method) {
        if (chosen == socks_wire::kMethodRefused) {
            std::snprintf(error, size, kNoMethodProbe, s.server_text, o.user_given ? "" : kGiveUser);
        } else {
            char detail[64];
            std::snprintf(detail, sizeof detail, "it chose method %u, which was not offered", chosen);
            std::snprintf(error, size, kNotSocks5, s.server_text, detail);
        }
        status = kExitFailed;
    } else if (o.user_given) {
        n = socks_wire::build_user_password(socks_wire::kUserPasswordVersion, o.user, o.password, out, sizeof out);
        // The scan reads from the start of the buffer, so the method reply must be dropped before
        // the answer to the password arrives.
        length = 0;
        uint8_t answer = 0;
        scan = {socks_wire::Parse::NeedMore, 2};
        bool sent = send_all(h, out, n);
        while (sent && scan.parse == socks_wire::Parse::NeedMore) {
            if (receive_some(h, in, sizeof in, &length, timeout_ms) != Got::Bytes) break;
            scan = socks_wire::scan_auth_reply(in, length, socks_wire::kUserPasswordVersion, &answer);
        }
        // A failed send, a closed connection and a timeout all leave the scan incomplete and are
        // reported as 255; a complete reply shows the server's own status, where 0 means accepted.
        if (scan.parse != socks_wire::Parse::Complete || answer != 0) {
            std::snprintf(error, size, kAuthProbe, s.server_text,
                          scan.parse == socks_wire::Parse::Complete ? answer : 255u);
            status = kExitFailed;
        }
    }
    platform::close_handle(h);
    return status;
}

bool run_load(LoadState& s, char* error, size_t size) {
    const Options& o = s.options;
    // Each worker holds what its share may have in flight at once.
    for (int i = 0; i < s.threads; ++i) {
        int capacity = 0;
        if (o.mode == Mode::Hold) {
            // The added one covers the remainder: 10 sessions over 4 threads give a capacity of 3,
            // the largest share.
            capacity = static_cast<int>(o.sessions / static_cast<uint64_t>(s.threads)) + 1;
        } else if (o.model == Model::Closed) {
            capacity = o.concurrency / s.threads + 1;
        } else {
            double top = o.model == Model::Ramp ? o.ramp_to : o.rate;
            // Sessions that may start within one timeout, kept between 64 and 4096. At 100 per
            // second, 4 threads and a timeout of 1 s the result 25 is raised to 64; at 2000 per
            // second and 10 s, 5000 is cut to 4096.
            double per_worker = top / s.threads * (static_cast<double>(o.timeout_us) / 1e6);
            // Past this many in flight a worker's next sessions wait, still
            // timed from their scheduled starts.
            capacity = per_worker > 4096 ? 4096 : per_worker < 64 ? 64 : static_cast<int>(per_worker);
        }
        if (!worker_prepare(s.workers[i], capacity)) {
            std::snprintf(error, size, kWorkerFailed, "out of memory");
            return false;
        }
    }
    for (auto& t : s.totals) copy_clear(t);
    // Comes before the first segment, whose loop polls for the noted interrupt.
    platform::catch_interrupt();
    int64_t run_start = platform::monotonic_microseconds();
    if (o.model != Model::Ramp) {
        double rate = o.mode == Mode::Udp ? 1 : o.rate;
        // Hold opens its sessions on a schedule whatever model was asked for. The rate is kept
        // above 0 because the schedule divides by it.
        run_segment(s, o.mode == Mode::Hold ? Model::Open : o.model, rate > 0 ? rate : 1, run_start, run_start,
                    o.warmup_us, o.duration_us, error, size);
        merge_segment(s);
        // Leaves out the warm-up and, through the cap, the time spent finishing sessions: 13.5 s
        // of running with a warm-up of 2 s and a duration of 10 s counts as 10 s.
        int64_t measured = platform::monotonic_microseconds() - run_start - o.warmup_us;
        if (measured > o.duration_us) measured = o.duration_us;
        // Hold: the rate is that of the opening.
        if (o.mode == Mode::Hold) measured = static_cast<int64_t>(static_cast<double>(o.sessions) * 1e6 / o.rate);
        // An interrupt during the warm-up can leave zero or less; 1 keeps the value usable as a
        // divisor.
        s.measured_us = measured > 0 ? measured : 1;
        s.held = s.open_peak.load();
    } else {
        int steps = ramp_step_count(o);
        // Holds the rate of the last step that held, and stays 0 when the first one does not.
        s.capacity = 0;
        for (int k = 0; k < steps && k < kMaxRampSteps && !s.stop.load(); ++k) {
            double rate = ramp_rate(o, k);
            int64_t start = platform::monotonic_microseconds();
            // merge_segment adds to the run's totals, so the step's own counts are the difference
            // from these.
            uint64_t completed = s.completed, failed = s.failed;
            run_segment(s, Model::Open, rate, start, run_start, 0, o.ramp_step_us, error, size);
            merge_segment(s);
            RampStep& step = s.steps[s.step_count++];
            step.asked = rate;
            step.completed = s.completed - completed;
            step.failed = s.failed - failed;
            step.achieved = static_cast<double>(step.completed) / (static_cast<double>(o.ramp_step_us) / 1e6);
            HistogramCopy& in_step = s.interval;
            copy_clear(in_step);
            // The workers keep their histograms after the merge, until the next segment resets
            // them, so they still describe this step alone.
            for (int i = 0; i < s.threads; ++i) copy_add(in_step, s.workers[i].phases[kPhaseSession]);
            step.p50 = percentile(in_step, 50);
            step.p99 = percentile(in_step, 99);
            step.held = step_held(step.completed, step.failed, step.p99, o.max_p99_us);
            s.measured_us += o.ramp_step_us;
            // The ramp ends at the first step that does not hold, before its rate can be taken as
            // the capacity.
            if (!step.held) break;
            s.capacity = rate;
        }
    }
    if (o.mode == Mode::Stream) {
        // The spread between sessions: their rates, sorted.
        static double rates[kMaxThreads * 4096];
        int count = 0;
        for (int i = 0; i < s.threads; ++i) {
            Worker& w = s.workers[i];
            // The bound on count keeps the copy within the array, and rates beyond it are left
            // out.
            for (int k = 0; k < w.stream_rate_count && count < static_cast<int>(sizeof rates / sizeof rates[0]); ++k) {
                rates[count++] = w.stream_rates[k] / 1e6;
            }
        }
        // Insertion sort in place; the minimum, maximum and median below rely on the order.
        for (int i = 1; i < count; ++i) {
            for (int j = i; j > 0 && rates[j - 1] > rates[j]; --j) std::swap(rates[j - 1], rates[j]);
        }
        if (count > 0) {
            s.stream_min = rates[0];
            s.stream_max = rates[count - 1];
            // An even count averages the middle two: 2, 4, 6 and 10 give 5.
            s.stream_median = count % 2 ? rates[count / 2] : (rates[count / 2 - 1] + rates[count / 2]) / 2;
        }
    }
    return true;
}

}  // namespace load
