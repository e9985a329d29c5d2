// Every text that socksload shows, in one place.
#pragma once

namespace load {

// Adjacent literals join into one string, so a piece without \n runs on into the next: the first
// one breaks inside --ramp FROM:TO:STEP. An option added here needs its entry in kHelp as well,
// which repeats them in long form.
constexpr const char* kUsage =
    "usage: socksload [--mode connect|hold|stream|udp|bind] [-c CONCURRENCY | -r RATE | --ramp "
    "FROM:TO:STEP[:SECONDS]]\n"
    "                 [--duration SECONDS] [--sessions N] [--warmup SECONDS] [--bytes N] [--direction up|down|both]\n"
    "                 [--max-p99 MS] [--threads N] [--source ADDRESS,...] [--listen ADDRESS] [-u USER]\n"
    "                 [--timeout SECONDS] [--fail-if EXPR,...] [--json] [--plot FILE.svg] [--direct]\n"
    "                 [--help] [--version] [SERVER[:PORT]]\n";

// Plain text, not a printf format: it holds bare percent signs, as in "pass 1 %", which a
// formatting call would take for conversions. The defaults and limits named here are only words,
// so a change of a default has to be repeated here by hand.
constexpr const char* kHelp =
    "Measures the capacity of a SOCKS v5 server (RFC 1928, RFC 1929) with its own echo peers.\n"
    "\n"
    "  SERVER[:PORT]        a dotted IPv4 address, [IPv6] or a host name; port 1080 by default\n"
    "  --mode MODE          connect (default): connect, greeting, CONNECT, --bytes each way, close\n"
    "                       hold: sessions that CONNECT and stay idle, -r a second up to --sessions\n"
    "                       stream: -c sessions moving data for --duration in --direction\n"
    "                       udp: an association per session, -r datagrams a second each\n"
    "                       bind: BIND, a connection to the bound address, --bytes each way\n"
    "  -c CONCURRENCY       closed model: so many sessions in flight (default 16)\n"
    "  -r RATE              open model: sessions a second on a fixed schedule, each timed from\n"
    "                       its scheduled start\n"
    "  --ramp FROM:TO:STEP[:SECONDS]\n"
    "                       open-model steps (10 s each) until the errors pass 1 % or the p99\n"
    "                       passes --max-p99; the capacity is the highest rate that held\n"
    "  --duration SECONDS   how long the run lasts (default 10)\n"
    "  --sessions N         at most so many sessions (hold: the sessions to open, default 1000)\n"
    "  --warmup SECONDS     a first stretch that is not measured\n"
    "  --bytes N            bytes each way (default 64; udp: the datagram's data)\n"
    "  --direction DIR      stream: up, down or both (default)\n"
    "  --max-p99 MS         the ramp's latency bound (default 100)\n"
    "  --threads N          worker threads (default one per processor, at most 16)\n"
    "  --source ADDRESS,..  local addresses to spread the connections over\n"
    "  --listen ADDRESS     the address of socksload's echo peers\n"
    "  -u USER              user name and password authentication; the password comes from\n"
    "                       SOCKSLOAD_PASSWORD, else it is asked on the terminal\n"
    "  --timeout SECONDS    each phase's wait (default 5)\n"
    "  --fail-if EXPR,...   thresholds, such as p99<5ms,errors<0.1%,rate>=9000\n"
    "  --json               one JSON document on standard output instead of the summary\n"
    "  --plot FILE.svg      the latency percentiles against time (the ramp: against the rate)\n"
    "  --direct             no SOCKS server: the same sessions straight to the echo peers\n"
    "\n"
    "Exit status: 0 thresholds met, 1 a threshold not met or no session completed,\n"
    "2 usage error, 3 no SOCKS v5 server at SERVER.\n";

// Usage errors: "socksload: TEXT" on standard error, then the usage.
constexpr const char* kUsagePrefix = "socksload: ";
// From here to kPasswordPrompt no text ends its own line. Those with %s are formats, and their
// arguments must come in the order in which the sentence reads.
constexpr const char* kNoServer = "no SERVER given (or --direct)";
constexpr const char* kTwoServers = "more than one SERVER given";
constexpr const char* kUnknownOption = "unknown option %s";
constexpr const char* kMissingValue = "%s needs a value";
constexpr const char* kBadMode = "--mode is connect, hold, stream, udp or bind, not \"%s\"";
constexpr const char* kBadDirection = "--direction is up, down or both, not \"%s\"";
// The bounds are passed as text, so the same sentence serves whole numbers and fractions: option,
// lowest, highest, then the argument as it was typed.
constexpr const char* kBadNumber = "%s takes a number from %s to %s, not \"%s\"";
constexpr const char* kBadSeconds = "%s takes seconds from %s to %s, not \"%s\"";
// FROM may equal TO, but STEP may not be 0, since a ramp that adds nothing would never get from
// FROM to TO.
constexpr const char* kBadRamp = "--ramp takes FROM:TO:STEP[:SECONDS] with 0 < FROM <= TO and STEP > 0, not \"%s\"";
constexpr const char* kTooManySteps = "--ramp %s makes more than 64 steps";
constexpr const char* kModels = "-c, -r and --ramp exclude each other";
constexpr const char* kModelNotInMode = "%s has no place in %s mode";
constexpr const char* kBadAddress = "%s takes a numeric IPv4 or IPv6 address, not \"%s\"";
constexpr const char* kTooManySources = "--source takes at most 16 addresses";
constexpr const char* kAddressNotLocal = "%s %s is no address of this machine";
constexpr const char* kBadServer = "\"%s\" is no SERVER[:PORT]";
constexpr const char* kBadPort = "\"%s\" is no port (1 to 65535)";
// 255 is the most that the one-byte length in front of a user name or a password can express (RFC
// 1929), and neither may be empty there.
constexpr const char* kTooLong = "%s must have 1 to 255 bytes";
// The sign is doubled because this text is a format; it comes out as errors<0.1%. kHelp shows the
// same example with one sign, as it is not a format.
constexpr const char* kBadThreshold = "--fail-if: \"%s\" is no threshold (such as p99<5ms, errors<0.1%%, rate>=9000)";
constexpr const char* kTooManyThresholds = "--fail-if takes at most 16 thresholds";
constexpr const char* kNoPassword = "-u needs the password in SOCKSLOAD_PASSWORD, or a terminal to ask it on";
constexpr const char* kUnresolved = "SERVER %s does not resolve: %s";
// The 16 is kStampSize in worker.cpp: 8 bytes of sequence and 8 of time are copied into each
// datagram whatever --bytes says, so the two must change together. The upper bound leaves room for
// the SOCKS, UDP and IP headers below the 65535 bytes of a datagram.
constexpr const char* kUdpBytes = "udp mode needs --bytes from 16 to 65000 (a sequence and a time stamp ride in each)";
// The far connection of a bind session goes to the address in the server's first reply, and a
// direct session gets no reply at all.
constexpr const char* kDirectBind = "bind mode needs a SOCKS server; --direct has none";
constexpr const char* kNoListen = "no local address routes toward %s; give --listen";
// Ends in a space and not in a line end, so that the answer is typed beside it.
constexpr const char* kPasswordPrompt = "password for %s: ";

// Unreachable (status 3) and set-up failures (status 1).
constexpr const char* kCannotReach = "cannot reach %s: %s";
constexpr const char* kNotSocks5 = "%s does not answer as a SOCKS v5 server: %s";
// 05 ff is the method reply of RFC 1928 that turns down each method offered. The last %s is a tail
// for the sentence: kGiveUser, which brings its own semicolon, or nothing.
constexpr const char* kNoMethodProbe = "%s accepts none of the methods offered (05 ff)%s";
constexpr const char* kGiveUser = "; give -u";
// %u wants the status byte as an unsigned int. A status of 0 is success, so the number shown here
// is another one.
constexpr const char* kAuthProbe = "%s refused the user name and password (status %u)";
constexpr const char* kPeerFailed = "cannot start the echo peers on %s: %s";
constexpr const char* kWorkerFailed = "cannot start a worker: %s";
// Adds both the program's name and the line end, so a text put through it must have neither.
constexpr const char* kMessage = "socksload: %s\n";

// The per-second line on a terminal.
constexpr const char* kSecondLine = "\r%6.1f s  %8.0f sessions/s  %6llu in flight  %6llu errors  p50 %s  p99 %s   ";

// The summary.
constexpr const char* kTitle = "socksload %s: %s mode %s %s, %s, %d thread%s\n";
// One of these two goes into kTitle between the mode and the target: "connect mode through ..." or
// "connect mode straight to ...".
constexpr const char* kThrough = "through";
constexpr const char* kDirectTo = "straight to";
// The labels of the summary are padded to 11 columns ("sessions:" and two spaces, "held:" and
// six), which keeps the figures in one column; a new label needs the same width.
constexpr const char* kSessionsLine = "sessions:  %llu started, %llu completed, %llu failed\n";
constexpr const char* kHeldLine = "held:      %llu at most at once\n";
constexpr const char* kFailedHead = "failed:    ";
// The first %s is whatever separates this item from the one before. Neither kFailedHead nor an
// item ends the line, so the caller does so after the last one.
constexpr const char* kFailedItem = "%s%llu %s (%s)";
// Its 11 spaces put the note under the items of kFailedHead.
constexpr const char* kLocalNote = "           (%s)\n";
constexpr const char* kRateLine = "rate:      %.1f sessions/s achieved (asked: %s)\n";
// Has no line end, unlike its neighbours; the caller has to supply it.
constexpr const char* kBytesLine = "bytes:     %llu sent, %llu received";
constexpr const char* kStreamLine = "stream:    %.2f MB/s in all; per session %.2f min, %.2f median, %.2f max MB/s\n";
constexpr const char* kUdpLine = "datagrams: %llu sent, %llu back, %llu lost (%.2f %%), %llu reordered, %llu bad\n";
constexpr const char* kPhaseHead = "%-13s %11s %11s %11s %11s %11s %9s\n";
// Same widths as kPhaseHead, 13, five times 11, then 9, so the columns stay under their headings;
// only the last conversion differs, a count in place of a word. Change both or neither.
constexpr const char* kPhaseRow = "%-13s %11s %11s %11s %11s %11s %9llu\n";
constexpr const char* kHistogramHead = "session time:\n";
// The last %s is the bar, drawn as ready text after the count.
constexpr const char* kHistogramRow = "  %11s - %-11s %9llu |%s\n";
constexpr const char* kStepHead = "%-10s %10s %10s %8s %8s %11s %11s  %s\n";
// Follows the widths of kStepHead. The error share takes 7 columns and its percent sign the
// eighth, which matches the %8s above it.
constexpr const char* kStepRow = "%-10.1f %10.1f %10llu %8llu %7.2f%% %11s %11s  %s\n";
constexpr const char* kCapacity = "capacity:  %.1f sessions/s (the highest rate that held)\n";
constexpr const char* kNoCapacity = "capacity:  not one step held\n";
// worker_run leaves cpu_us and wall_us for such a share: 950000 of 1000000 µs would read as 95 %
// busy.
constexpr const char* kBoundNote =
    "note:      socksload itself was the bound: worker %d was %.0f %% busy; the figures are the generator's\n";
constexpr const char* kInterrupted = "note:      interrupted (Ctrl+C) after %.1f s; the figures are of that part\n";
constexpr const char* kThresholdLine = "fail-if:   %s %s (%s)\n";
// These two have neither a conversion nor a line end, so they need a frame such as kMessage.
constexpr const char* kNothingCompleted = "not one session completed";
constexpr const char* kNoDatagramBack = "not one datagram came back";

// The local machine's limits, never the server's.
constexpr const char* kLocalPorts = "local ports exhausted on %s: add --source";
// %llu needs an unsigned long long, so a limit held in a system type has to be cast.
constexpr const char* kLocalDescriptors = "this machine's limit on open files (%llu) was reached";
constexpr const char* kLocalMemory = "this machine ran out of socket buffers";
constexpr const char* kLocalOther = "a local failure";

// Plots.
constexpr const char* kNoGnuplot = "socksload: no gnuplot to draw %s; its data is in %s\n";
constexpr const char* kPlotFailed = "socksload: gnuplot did not draw %s (its data is in %s): %s\n";

}  // namespace load
