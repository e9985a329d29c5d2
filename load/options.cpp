/*
 * Turns the command line into an Options record, or into one error text and an outcome that tells
 * the caller what to print. parse_command_line walks the arguments once, hands values to small
 * parsers with their own ranges and writes straight into the record, so after a Usage outcome the
 * record may be half filled. Rules that span several options wait until the walk is over, which
 * makes their order on the command line irrelevant. check_models runs last, since its defaults
 * depend on the mode and on which options were given.
 */
#include "load/options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "load/texts.h"
#include "load/thresholds.h"

namespace load {
namespace {

// Refuses a text that is empty or too long instead of cutting it. The limit of 255 is what the
// one-byte length of an RFC 1929 user name can hold. The copied length + 1 includes the
// terminating NUL.
bool copy_text(const char* from, char* to, size_t size) {
    size_t length = std::strlen(from);
    if (length == 0 || length >= size || length > 255) return false;
    std::memcpy(to, from, length + 1);
    return true;
}

// Takes decimal digits only: no sign, space or fraction. *value is written only on success, so a
// caller's variable keeps its earlier content after a refusal.
bool parse_whole(const char* text, uint64_t low, uint64_t high, uint64_t* value) {
    size_t length = std::strlen(text);
    // Twelve digits keep v below 10^12, so the multiplication below cannot overflow 64 bits.
    if (length == 0 || length > 12) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (v < low || v > high) return false;
    *value = v;
    return true;
}

// The length is passed along because the text may be a field inside a longer string, as in
// parse_ramp.
bool parse_seconds(const char* text, size_t length, double low, double high, int64_t* us) {
    double v = 0;
    // Rounded and not cut, because a decimal fraction is seldom exact in binary; 1.5 becomes
    // 1500000 µs.
    if (!parse_decimal(text, length, &v) || v < low || v > high) return false;
    *us = static_cast<int64_t>(std::llround(v * 1e6));
    return true;
}

bool parse_port(const char* text, uint16_t* port) {
    uint64_t v = 0;
    // At most five characters, so a number padded with zeros to six is refused, as is port 0.
    if (std::strlen(text) > 5 || !parse_whole(text, 1, 65535, &v)) return false;
    *port = static_cast<uint16_t>(v);
    return true;
}

// FROM:TO:STEP[:SECONDS]
bool parse_ramp(const char* text, Options& o) {
    const char* parts[4] = {};
    size_t lengths[4] = {};
    int count = 0;
    const char* p = text;
    // Splits in place, without copies: "100:1000:100:5" gives four parts of lengths 3, 4, 3 and 1.
    while (count < 4) {
        const char* colon = std::strchr(p, ':');
        parts[count] = p;
        lengths[count] = colon ? static_cast<size_t>(colon - p) : std::strlen(p);
        ++count;
        if (!colon) break;
        p = colon + 1;
    }
    // The loop stops after four parts, so a fifth field shows only as a colon left in the fourth.
    if (count < 3 || (count == 4 && std::strchr(parts[3], ':'))) return false;
    if (!parse_decimal(parts[0], lengths[0], &o.ramp_from) || !parse_decimal(parts[1], lengths[1], &o.ramp_to) ||
        !parse_decimal(parts[2], lengths[2], &o.ramp_step)) {
        return false;
    }
    // Without the fourth field ramp_step_us keeps its default of 10 s.
    if (count == 4 && !parse_seconds(parts[3], lengths[3], 0.1, 3600, &o.ramp_step_us)) return false;
    // FROM may equal TO, but STEP must be above 0 because the caller divides by it.
    return o.ramp_from > 0 && o.ramp_to >= o.ramp_from && o.ramp_step > 0 && o.ramp_to <= 10000000;
}

// Appends to the sources already there, so a repeated --source adds to the list and the limit
// holds for all of them together.
bool parse_address_list(const char* text, Options& o, char* error, size_t size) {
    char item[64];
    const char* p = text;
    for (;;) {
        const char* comma = std::strchr(p, ',');
        size_t length = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
        // Tested before the item is parsed, because the parser writes straight into the next slot
        // of the array.
        if (o.source_count == kMaxSources) {
            std::snprintf(error, size, "%s", kTooManySources);
            return false;
        }
        // An empty item, as after a doubled or trailing comma, is refused too.
        if (length == 0 || length >= sizeof item) {
            std::snprintf(error, size, kBadAddress, "--source", text);
            return false;
        }
        std::memcpy(item, p, length);
        item[length] = '\0';
        if (!platform::parse_numeric_address(item, &o.sources[o.source_count])) {
            std::snprintf(error, size, kBadAddress, "--source", item);
            return false;
        }
        // Raised only after the item parsed, so the count covers complete entries.
        ++o.source_count;
        if (!comma) return true;
        p = comma + 1;
    }
}

// Walks the list as parse_address_list does, but copies the text into the threshold itself, where
// it stays as given beside the parsed fields. Repeated --fail-if options add up.
bool parse_thresholds(const char* text, Options& o, char* error, size_t size) {
    const char* p = text;
    for (;;) {
        const char* comma = std::strchr(p, ',');
        size_t length = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
        if (o.threshold_count == kMaxThresholds) {
            std::snprintf(error, size, "%s", kTooManyThresholds);
            return false;
        }
        Threshold& t = o.thresholds[o.threshold_count];
        if (length == 0 || length >= sizeof t.text) {
            std::snprintf(error, size, kBadThreshold, text);
            return false;
        }
        std::memcpy(t.text, p, length);
        t.text[length] = '\0';
        if (!parse_threshold(t.text, &t)) {
            std::snprintf(error, size, kBadThreshold, t.text);
            return false;
        }
        ++o.threshold_count;
        if (!comma) return true;
        p = comma + 1;
    }
}

// Which load model each mode takes, and the defaults where none is given.
bool check_models(Options& o, bool ramp_given, char* error, size_t size) {
    int models = (o.concurrency_given ? 1 : 0) + (o.rate_given ? 1 : 0) + (ramp_given ? 1 : 0);
    const char* mode = mode_name(o.mode);
    // Handled before the rule of one model, since udp takes -c and -r together: so many
    // associations, each with that rate of datagrams.
    if (o.mode == Mode::Udp) {
        if (ramp_given) {
            std::snprintf(error, size, kModelNotInMode, "--ramp", mode);
            return false;
        }
        if (!o.concurrency_given) o.concurrency = 1;
        if (!o.rate_given) o.rate = 100;
        o.model = Model::Closed;
        // Checked here and not at --bytes, because --mode may come later on the command line.
        if (o.bytes < 16 || o.bytes > 65000) {
            std::snprintf(error, size, "%s", kUdpBytes);
            return false;
        }
        return true;
    }
    if (models > 1) {
        std::snprintf(error, size, "%s", kModels);
        return false;
    }
    if (o.mode == Mode::Hold) {
        if (o.concurrency_given || ramp_given) {
            // Two models at once were refused above, so exactly one of the two options was given
            // and the message names it.
            std::snprintf(error, size, kModelNotInMode, o.concurrency_given ? "-c" : "--ramp", mode);
            return false;
        }
        // By default 1000 sessions start at 1000 a second, so the last one starts 0.999 s after
        // the first. Without a default, sessions would stay 0, which means no limit.
        if (!o.rate_given) o.rate = 1000;
        if (!o.sessions_given) o.sessions = 1000;
        o.model = Model::Open;
        return true;
    }
    if (o.mode == Mode::Stream) {
        if (o.rate_given || ramp_given) {
            std::snprintf(error, size, kModelNotInMode, o.rate_given ? "-r" : "--ramp", mode);
            return false;
        }
        // Replaces the general default of 16 from Options.
        if (!o.concurrency_given) o.concurrency = 4;
        o.model = Model::Closed;
        return true;
    }
    // Left for connect and bind. At most one of the options was given; with none, the closed model
    // runs at the default concurrency.
    o.model = ramp_given ? Model::Ramp : o.rate_given ? Model::Open : Model::Closed;
    return true;
}

}  // namespace

const char* mode_name(Mode m) {
    switch (m) {
    case Mode::Connect: return "connect";
    case Mode::Hold: return "hold";
    case Mode::Stream: return "stream";
    case Mode::Udp: return "udp";
    case Mode::Bind: return "bind";
    }
    // Reached only by a value outside the enumeration.
    return "connect";
}

// Takes a host with or without a port, and an IPv6 address in brackets or bare. *port is written
// only when the text holds a valid port, so the caller's default stays otherwise.
bool split_server(const char* text, char* host, size_t size, uint16_t* port) {
    const char* port_text = nullptr;
    size_t host_length = 0;
    if (text[0] == '[') {
        const char* close = std::strchr(text, ']');
        // Refuses a bracket that is not closed, and empty brackets.
        if (!close || close == text + 1) return false;
        host_length = static_cast<size_t>(close - text - 1);
        if (close[1] == ':') {
            port_text = close + 2;
        } else if (close[1] != '\0') {
            return false;
        }
        if (host_length >= size) return false;
        std::memcpy(host, text + 1, host_length);
    } else {
        const char* colon = std::strchr(text, ':');
        // More than one colon: an IPv6 address without brackets and without a port.
        if (colon && std::strchr(colon + 1, ':')) colon = nullptr;
        host_length = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
        if (host_length == 0 || host_length >= size) return false;
        std::memcpy(host, text, host_length);
        if (colon) port_text = colon + 1;
    }
    host[host_length] = '\0';
    if (host_length == 0 || host_length > 255) return false;
    // A colon with nothing behind it leaves an empty port text, which parse_port refuses.
    if (port_text) return parse_port(port_text, port);
    return true;
}

// Stops at the first argument that decides the outcome, so a bad option ahead of --help is
// reported as an error.
ParseOutcome parse_command_line(int argc, const char* const* argv, Options& o, char* error, size_t size) {
    bool ramp_given = false;
    size_t used = 0;
    // Joins the arguments with spaces for the record of the run. A command line too long for the
    // buffer is cut there, without an error.
    for (int i = 0; i < argc && used + 2 < sizeof o.command_line; ++i) {
        int n = std::snprintf(o.command_line + used, sizeof o.command_line - used, "%s%s", i ? " " : "", argv[i]);
        if (n < 0) break;
        used += static_cast<size_t>(n);
        // snprintf returns the length it wanted to write, which can lie past the end. Set back to
        // the last byte, used also fails the loop's condition and ends it.
        if (used >= sizeof o.command_line) used = sizeof o.command_line - 1;
    }
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0) return ParseOutcome::Help;
        if (std::strcmp(arg, "--version") == 0) return ParseOutcome::Version;
        if (std::strcmp(arg, "--json") == 0) {
            o.json = true;
            continue;
        }
        if (std::strcmp(arg, "--direct") == 0) {
            o.direct = true;
            continue;
        }
        // What does not begin with a dash is the server, and so is a dash alone.
        if (arg[0] != '-' || arg[1] == '\0') {
            if (o.server_given) {
                std::snprintf(error, size, "%s", kTwoServers);
                return ParseOutcome::Usage;
            }
            if (!split_server(arg, o.server, sizeof o.server, &o.port)) {
                std::snprintf(error, size, kBadServer, arg);
                return ParseOutcome::Usage;
            }
            o.server_given = true;
            continue;
        }
        // A new option with a value needs its name here and a branch below. With the name alone it
        // would be accepted and its value ignored, because ok starts out true.
        static const char* const kWithValue[] = {"--mode",     "-c",       "-r",       "--ramp",      "--duration",
                                                 "--sessions", "--warmup", "--bytes",  "--direction", "--max-p99",
                                                 "--threads",  "--source", "--listen", "-u",          "--timeout",
                                                 "--fail-if",  "--plot"};
        bool known = false;
        for (const char* name : kWithValue) known = known || std::strcmp(arg, name) == 0;
        // Tested before the value is fetched, so that an unknown option at the end is reported as
        // unknown and not as lacking a value.
        if (!known) {
            std::snprintf(error, size, kUnknownOption, arg);
            return ParseOutcome::Usage;
        }
        if (i + 1 >= argc) {
            std::snprintf(error, size, kMissingValue, arg);
            return ParseOutcome::Usage;
        }
        // The next argument is the value even when it begins with a dash: "-c --json" is reported
        // as a bad number.
        const char* value = argv[++i];
        size_t length = std::strlen(value);
        uint64_t whole = 0;
        double number = 0;
        bool ok = true;
        if (std::strcmp(arg, "--mode") == 0) {
            static const struct {
                const char* name;
                Mode mode;
            } kModes[] = {{"connect", Mode::Connect},
                          {"hold", Mode::Hold},
                          {"stream", Mode::Stream},
                          {"udp", Mode::Udp},
                          {"bind", Mode::Bind}};
            ok = false;
            for (const auto& m : kModes) {
                if (std::strcmp(value, m.name) == 0) {
                    o.mode = m.mode;
                    ok = true;
                }
            }
            if (!ok) std::snprintf(error, size, kBadMode, value);
        } else if (std::strcmp(arg, "-c") == 0) {
            ok = parse_whole(value, 1, 1000000, &whole);
            // Stored before ok is looked at; after a refusal this is 0, but the Usage outcome
            // below ends the parse.
            o.concurrency = static_cast<int>(whole);
            o.concurrency_given = true;
            if (!ok) std::snprintf(error, size, kBadNumber, arg, "1", "1000000", value);
        } else if (std::strcmp(arg, "-r") == 0) {
            ok = parse_decimal(value, length, &number) && number >= 0.1 && number <= 10000000;
            o.rate = number;
            o.rate_given = true;
            if (!ok) std::snprintf(error, size, kBadNumber, arg, "0.1", "10000000", value);
        } else if (std::strcmp(arg, "--ramp") == 0) {
            ok = parse_ramp(value, o);
            ramp_given = true;
            if (!ok) std::snprintf(error, size, kBadRamp, value);
            // Counts the steps with both ends: 100:6400:100 gives 63 here, so 64 steps, and is
            // accepted, while 100:6500:100 gives 64 and is refused. ok is tested first, because a
            // refused ramp may have a step of 0.
            if (ok && (o.ramp_to - o.ramp_from) / o.ramp_step >= kMaxRampSteps) {
                std::snprintf(error, size, kTooManySteps, value);
                ok = false;
            }
        } else if (std::strcmp(arg, "--duration") == 0) {
            ok = parse_seconds(value, length, 0.1, kMaxSeconds, &o.duration_us);
            if (!ok) std::snprintf(error, size, kBadSeconds, arg, "0.1", "86400", value);
        } else if (std::strcmp(arg, "--warmup") == 0) {
            ok = parse_seconds(value, length, 0, 3600, &o.warmup_us);
            if (!ok) std::snprintf(error, size, kBadSeconds, arg, "0", "3600", value);
        } else if (std::strcmp(arg, "--timeout") == 0) {
            ok = parse_seconds(value, length, 0.001, 3600, &o.timeout_us);
            if (!ok) std::snprintf(error, size, kBadSeconds, arg, "0.001", "3600", value);
        } else if (std::strcmp(arg, "--sessions") == 0) {
            ok = parse_whole(value, 1, 100000000000ULL, &o.sessions);
            o.sessions_given = true;
            if (!ok) std::snprintf(error, size, kBadNumber, arg, "1", "100000000000", value);
        } else if (std::strcmp(arg, "--bytes") == 0) {
            ok = parse_whole(value, 0, 1ULL << 40, &o.bytes);
            if (!ok) std::snprintf(error, size, kBadNumber, arg, "0", "1099511627776", value);
        } else if (std::strcmp(arg, "--direction") == 0) {
            ok = true;
            if (std::strcmp(value, "up") == 0) {
                o.direction = Direction::Up;
            } else if (std::strcmp(value, "down") == 0) {
                o.direction = Direction::Down;
            } else if (std::strcmp(value, "both") == 0) {
                o.direction = Direction::Both;
            } else {
                ok = false;
                std::snprintf(error, size, kBadDirection, value);
            }
        } else if (std::strcmp(arg, "--max-p99") == 0) {
            ok = parse_decimal(value, length, &number) && number >= 0.001 && number <= 60000;
            // Given in milliseconds and kept in microseconds, so 0.5 becomes 500.
            o.max_p99_us = static_cast<int64_t>(std::llround(number * 1000));
            if (!ok) std::snprintf(error, size, kBadNumber, arg, "0.001", "60000", value);
        } else if (std::strcmp(arg, "--threads") == 0) {
            ok = parse_whole(value, 1, kMaxThreads, &whole);
            o.threads = static_cast<int>(whole);
            if (!ok) std::snprintf(error, size, kBadNumber, arg, "1", "16", value);
        } else if (std::strcmp(arg, "--source") == 0) {
            // Writes its own message, since only it knows which item of the list was bad;
            // --fail-if below does the same.
            ok = parse_address_list(value, o, error, size);
        } else if (std::strcmp(arg, "--listen") == 0) {
            ok = platform::parse_numeric_address(value, &o.listen);
            if (!ok) std::snprintf(error, size, kBadAddress, arg, value);
        } else if (std::strcmp(arg, "-u") == 0) {
            ok = copy_text(value, o.user, sizeof o.user);
            o.user_given = true;
            if (!ok) std::snprintf(error, size, kTooLong, "-u USER");
        } else if (std::strcmp(arg, "--fail-if") == 0) {
            ok = parse_thresholds(value, o, error, size);
        } else if (std::strcmp(arg, "--plot") == 0) {
            ok = copy_text(value, o.plot, sizeof o.plot);
            if (!ok) std::snprintf(error, size, kTooLong, "--plot FILE");
        }
        if (!ok) return ParseOutcome::Usage;
    }
    // With --direct the sessions go straight to the echo peers, so SERVER may be left out.
    if (!o.server_given && !o.direct) {
        std::snprintf(error, size, "%s", kNoServer);
        return ParseOutcome::Usage;
    }
    // BIND is a request to a SOCKS server, and --direct leaves the server out.
    if (o.direct && o.mode == Mode::Bind) {
        std::snprintf(error, size, "%s", kDirectBind);
        return ParseOutcome::Usage;
    }
    if (!check_models(o, ramp_given, error, size)) return ParseOutcome::Usage;
    return ParseOutcome::Run;
}

}  // namespace load
