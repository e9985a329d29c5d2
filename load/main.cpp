// socksload: the capacity of a SOCKS v5 server, under load.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/secret.h"
#include "common/standard_options.h"
#include "load/options.h"
#include "load/peers.h"
#include "load/report.h"
#include "load/run.h"
#include "load/texts.h"
#include "platform/console.h"
#include "platform/events.h"
#include "platform/limits.h"
#include "platform/process.h"
#include "platform/wall_time.h"

namespace load {

namespace {

int usage_error(const char* text) {
    std::fprintf(stderr, "%s%s\n%s", kUsagePrefix, text, kUsage);
    return kExitUsage;
}

// The password from the environment, else from the terminal without echo.
bool get_password(Options& o) {
    return read_secret("SOCKSLOAD_PASSWORD", kPasswordPrompt, o.user, o.password, sizeof o.password);
}

// A run that ends before its load: the message, and the JSON document too.
int end_early(LoadState& s, const char* text, ExitStatus status) {
    std::fprintf(stderr, kMessage, text);
    if (s.options.json) print_json(s, text);
    return status;
}

// Everything that can fail cheaply comes before the load: the command line, the password, the
// addresses, the probe and the peers, in this order. A step that fails returns its own exit status
// and the later ones do not run.
int run(int argc, char** argv) {
    LoadState& s = g_load;
    char error[512] = {};
    switch (standard_option(argc, argv)) {
    case StandardOption::Help: std::printf("%s\n%s", kUsage, kHelp); return kExitOk;
    case StandardOption::Version: print_version("socksload"); return kExitOk;
    case StandardOption::None: break;
    }
    switch (parse_command_line(argc, argv, s.options, error, sizeof error)) {
    case ParseOutcome::Help: std::printf("%s\n%s", kUsage, kHelp); return kExitOk;
    case ParseOutcome::Version: print_version("socksload"); return kExitOk;
    case ParseOutcome::Usage: return usage_error(error);
    case ParseOutcome::Run: break;
    }
    platform::utc_time_text(s.started, sizeof s.started);
    // Asked for only with -u, and before the probe.
    if (s.options.user_given && !get_password(s.options)) return usage_error(kNoPassword);
    ExitStatus placed = place(s, error, sizeof error);
    if (placed == kExitUsage) return usage_error(error);
    if (placed != kExitOk) return end_early(s, error, placed);

    int cores = platform::processor_count();
    // Without --threads there is one worker per processor, up to the limit: 32 processors give 16
    // workers. A number from the command line was already held to the limit by the parser.
    s.threads = s.options.threads > 0 ? s.options.threads : cores < kMaxThreads ? cores : kMaxThreads;
    if (s.options.model == Model::Closed && s.options.mode != Mode::Hold) {
        // In the closed model a worker needs at least one session in flight, so -c 4 on eight
        // processors gives four workers.
        if (s.threads > s.options.concurrency) s.threads = s.options.concurrency;
    }
    // A worker without a session of its own would only wait out the duration.
    if (s.options.sessions > 0 && static_cast<uint64_t>(s.threads) > s.options.sessions) {
        s.threads = static_cast<int>(s.options.sessions);
    }
    if (s.threads < 1) s.threads = 1;
    // Each session holds two handles here, its own and the echo peer's.
    s.descriptor_limit = platform::raise_descriptor_limit(UINT64_MAX).now;

    // With --direct there is no server to ask.
    if (!s.options.direct) {
        ExitStatus probed = probe(s, error, sizeof error);
        if (probed != kExitOk) return end_early(s, error, probed);
    }
    char listen[64];
    platform::address_text(s.listen, listen, sizeof listen);
    char peer_error[256] = {};
    // Started before the load, because the sessions need their far end listening.
    if (!start_peers(s, s.threads, peer_error, sizeof peer_error)) {
        std::snprintf(error, sizeof error, kPeerFailed, listen, peer_error);
        return end_early(s, error, kExitFailed);
    }
    bool ran = run_load(s, error, sizeof error);
    // Called before the result is looked at, so that a failed run stops its peers too.
    stop_peers(s);
    if (!ran) return end_early(s, error, kExitFailed);
    if (s.options.json) {
        const char* failure = s.completed == 0 ? kNothingCompleted : nullptr;
        // UDP sessions can complete without one datagram coming back, so that case has its own
        // text.
        if (!failure && s.options.mode == Mode::Udp && s.datagrams_received == 0) failure = kNoDatagramBack;
        print_json(s, failure);
    } else {
        print_summary(s);
    }
    if (s.options.plot[0] != '\0') write_plot(s);
    return decide_status(s);
}

}  // namespace
}  // namespace load

int main(int argc, char** argv) {
    // Comes first: if a standard descriptor were closed, the next file or socket opened could take
    // its number and receive the program's messages.
    platform::open_missing_standard_handles();
    platform::console_init();
    return load::run(argc, argv);
}
