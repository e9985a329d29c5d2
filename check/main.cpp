// sockscheck: a verdict on a SOCKS v5 server, check by check.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "check/checks.h"
#include "check/ci_texts.h"
#include "check/exporter.h"
#include "check/fleet.h"
#include "check/nagios.h"
#include "check/options.h"
#include "check/peers.h"
#include "check/prometheus.h"
#include "check/report.h"
#include "check/texts.h"
#include "common/secret.h"
#include "common/standard_options.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"

namespace check {

// run() works on this state through a reference and fills it in stages: options, addresses,
// selection, outcomes, duration. Unlike the names below, it has external linkage.
CheckState g_check;

namespace {

// A usage error is the plugin's UNKNOWN when a monitoring system asked.
bool g_nagios = false;

// Returns the status for run() to hand on. The plugin's text goes to standard output, where
// monitoring systems read it; the ordinary message goes to standard error with the usage.
int usage_error(const char* text) {
    if (g_nagios) {
        write_nagios_usage(text, stdout);
        std::fflush(stdout);
        return kNagiosUnknown;
    }
    std::fprintf(stderr, "%s%s\n%s", kErrorPrefix, text, kUsageText);
    return kExitUsage;
}

// Looks at the raw arguments before parse_command_line runs, since parsing can fail before the
// format is stored and that error must already have the plugin's form. Both --format=nagios and
// --format nagios count, but nothing after "--" does.
bool nagios_asked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--format=nagios") == 0) return true;
        if (std::strcmp(argv[i], "--format") == 0 && i + 1 < argc && std::strcmp(argv[i + 1], "nagios") == 0) {
            return true;
        }
    }
    return false;
}

// The command line for each child of a fleet: every option but the fleet's
// own and the output's, which the parent keeps; no SERVER.
std::vector<std::string> child_arguments(int argc, char** argv) {
    // Given that --parallel and -u take values, "--parallel 4 -u bob host" leaves "-u bob": the
    // dropped option takes its value with it, and host is no option.
    std::vector<std::string> kept;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) break;
        if (a[0] != '-' || a[1] == '\0') continue;
        const char* equals = a[1] == '-' ? std::strchr(a, '=') : nullptr;
        std::string name = equals != nullptr ? std::string(a, static_cast<size_t>(equals - a)) : std::string(a);
        // An attached value, as in --parallel=4 or -ubob, is part of this argument. Without this
        // test the next argument would be swallowed as the value.
        bool attached = equals != nullptr || (a[1] == 'u' && a[2] != '\0');
        if (a[1] == 'u' && a[2] != '\0') name = "-u";
        bool dropped = name == "--targets" || name == "--parallel" || name == "--compare" || name == "--json";
        if (!dropped) kept.emplace_back(a);
        if (option_takes_value(name.c_str()) && !attached && i + 1 < argc) {
            ++i;
            if (!dropped) kept.emplace_back(argv[i]);
        }
    }
    return kept;
}

// Declared ahead because run_as_fleet calls it before its definition.
bool get_password(Options& o);

// --targets, or --compare for one server: each server in a child of its own.
int run_as_fleet(CheckState& s, int argc, char** argv) {
    Options& o = s.options;
    // Read once, before the children start, and handed to run_fleet, which gets null when no user
    // was given.
    if (o.user_given && !get_password(o)) return usage_error(kNoPassword);
    // Declared outside the branch that fills it, because f.single points into it until run_fleet
    // returns.
    std::string one;
    FleetOptions f;
    f.parallel = o.parallel;
    f.json = o.json;
    f.compare = o.compare[0] != '\0' ? o.compare : nullptr;
    if (o.targets[0] != '\0') {
        f.targets = o.targets;
    } else {
        // One server as given, for --compare: its own list of one.
        for (int i = argc - 1; i > 0 && one.empty(); --i) {
            // Searching from the end, this takes the first argument that is neither an option nor
            // the value of the one before it. In "host --compare old.json", old.json is passed
            // over as a value and host is found next.
            if (argv[i][0] != '-' &&
                (i == 1 || std::strcmp(argv[i - 1], "--") == 0 || !option_takes_value(argv[i - 1]))) {
                one = argv[i];
            }
        }
        f.single = one.c_str();
    }
    int status = run_fleet(f, child_arguments(argc, argv), o.user_given ? o.password : nullptr);
    std::memset(o.password, 0, sizeof o.password);
    return status;
}

// The password from the environment, else from the terminal without echo.
bool get_password(Options& o) {
    return read_secret("SOCKSCHECK_PASSWORD", kPasswordPrompt, o.user, o.password, sizeof o.password);
}

// Where the server is, and the checker's own addresses; a usage error's text
// or an unreachable server's in `error`, with the status.
ExitStatus place(CheckState& s, char* error, size_t size) {
    // The steps build on each other: the server's address, then the check of the addresses given,
    // then the defaults for the rest, which depend on the server's family and route.
    Options& o = s.options;
    if (!platform::parse_numeric_address(o.server, &s.server)) {
        char reason[128] = {};
        platform::Endpoint found[8];
        if (platform::resolve_name(o.server, found, 8, reason, sizeof reason) == 0) {
            std::snprintf(error, size, kUnresolved, o.server, reason);
            return kExitUnreachable;
        }
        // Of up to eight addresses found, the run uses the first.
        s.server = found[0];
    }
    // Set after the address, because the assignment from `found` replaces the whole endpoint.
    s.server.port = o.port;
    platform::endpoint_text(s.server, s.server_text, sizeof s.server_text);
    for (const platform::Endpoint* given : {&o.listen, &o.foreign}) {
        // Family 0 marks an option that was not given.
        if (given->family != 0 && !platform::address_is_local(*given)) {
            char shown[64];
            platform::address_text(*given, shown, sizeof shown);
            // The loop goes over pointers to the options themselves, so comparing pointers tells
            // which option to name.
            std::snprintf(error, size, kAddressNotLocal, given == &o.listen ? "--listen" : "--foreign", shown);
            return kExitUsage;
        }
    }
    platform::Endpoint lo6;
    platform::parse_numeric_address("::1", &lo6);
    bool loopback = platform::is_loopback(s.server);
    if (o.listen.family != 0) {
        s.listen = o.listen;
    } else if (loopback && s.server.family == 6) {
        // A server on ::1 still gets an IPv4 listening address here; its IPv6 side is chosen for
        // listen6 below.
        platform::parse_numeric_address("127.0.0.1", &s.listen);
    } else if (!platform::route_source(s.server, &s.listen)) {
        std::snprintf(error, size, kNoListen, s.server_text);
        return kExitUnreachable;
    }
    // An IPv6 listening address serves as listen6 too. Otherwise a loopback server gets ::1 if
    // this host has it, and another IPv6 server gets the source address of its route. Finding none
    // is no error here, unlike for s.listen.
    if (s.listen.family == 6) {
        s.listen6 = s.listen;
    } else if (loopback && platform::address_is_local(lo6)) {
        s.listen6 = lo6;
    } else if (s.server.family == 6) {
        platform::route_source(s.server, &s.listen6);
    }
    if (o.name_given) {
        s.name_usable = true;
    } else if (loopback) {
        // A loopback server runs on this host, so localhost leads it back to the same machine. For
        // a remote server no name is made up.
        std::snprintf(o.name, sizeof o.name, "localhost");
        s.name_usable = true;
    }
    return kExitPassed;
}

// What --only and --skip leave out; a check that both name is --skip's.
void select_checks(CheckState& s) {
    const Options& o = s.options;
    // Sets an entry for each check, so it has to come before run_checks.
    for (int i = 0; i < kCheckCount; ++i) {
        if (o.skip[i]) {
            s.selection[i] = Selection::LeftOutBySkip;
        } else if (o.only_given && !o.only[i]) {
            // only_given is tested as well, because without --only the `only` flags are unset and
            // would leave everything out.
            s.selection[i] = Selection::LeftOutByOnly;
        } else {
            s.selection[i] = Selection::Run;
        }
    }
}

// The whole document or nothing: a file that a CI server reads is never half of one.
bool write_whole(const char* path, const Document& d, bool append) {
    // Refused before the file is opened, so an overflowed document leaves the path untouched.
    if (d.overflow) return false;
    platform::FileHandle file = append ? platform::open_for_appending(path) : platform::create_or_replace(path);
    if (file < 0) return false;
    long written = platform::write_file(file, d.bytes, d.length);
    // Closed whatever the write returned, and a failed close counts as a failed write, since some
    // systems report a late write error there.
    bool closed = platform::close_file(file) == 0;
    return written == static_cast<long>(d.length) && closed;
}

// Shared by the writers in report() and list(): clear it before a writer starts, and finish with
// its bytes before the next clear.
Document g_document;

// In the plugin format only, the plugin's statuses.
int final_status(const CheckState& s, const char* unreached) {
    if (s.options.format == Format::Nagios) return nagios_status(s, unreached);
    return decide_status(s);
}

// The reports at the end of the run; `error` is null unless it ended early.
void report(CheckState& s, const char* error) {
    // The JUnit file and the step summary come first and are independent of the output format.
    // After them one format goes out. A report that fails sets report_lost and does not stop the
    // others, so call this before final_status, which gets the same state.
    Document& d = g_document;
    if (s.options.junit[0] != '\0') {
        clear(d);
        write_junit(s, error, d);
        if (!write_whole(s.options.junit, d, false)) {
            std::fprintf(stderr, kReportLost, "--junit", s.options.junit);
            s.report_lost = true;
        }
    }
    const char* step_summary = std::getenv("GITHUB_STEP_SUMMARY");
    if (step_summary != nullptr && step_summary[0] != '\0') {
        clear(d);
        write_markdown(s, error, d);
        // Appended, because other commands of the same workflow step may have written their
        // summary to this file.
        if (!write_whole(step_summary, d, true)) {
            std::fprintf(stderr, kReportLost, "GITHUB_STEP_SUMMARY", step_summary);
            s.report_lost = true;
        }
    }
    if (s.options.format == Format::Prometheus) {
        bool reached = s.reached == Reached::Socks5;
        if (s.options.output[0] != '\0') {
            if (!write_prometheus_file(s, reached, s.deadline_passed, s.options.output)) s.report_lost = true;
        } else {
            write_prometheus(s, reached, s.deadline_passed, stdout);
            std::fflush(stdout);
        }
        // Returning here, and after the plugin's output below, keeps the summary, JSON and TAP
        // from being mixed into that format's output.
        return;
    }
    if (s.options.format == Format::Nagios) {
        write_nagios(s, error, stdout);
        std::fflush(stdout);
        return;
    }
    if (!s.options.json && !s.options.tap) {
        // Nothing is printed after an early end, as run() has already put the error on standard
        // error.
        if (error == nullptr) print_summary(s);
        return;
    }
    clear(d);
    if (s.options.json) {
        write_json(s, error, d);
    } else {
        write_tap(s, error, d);
    }
    // Standard output gets no part of a document that did not fit, since a cut one would not
    // parse.
    if (d.overflow) {
        std::fprintf(stderr, kReportTooLarge, s.options.json ? "--json" : "--tap", kDocumentSize);
        s.report_lost = true;
        return;
    }
    std::fwrite(d.bytes, 1, d.length, stdout);
    std::fflush(stdout);
}

int list(const Options& o) {
    if (!o.json) {
        print_list(o);
        return kExitPassed;
    }
    clear(g_document);
    write_list_json(o, g_document);
    std::fwrite(g_document.bytes, 1, g_document.length, stdout);
    std::fflush(stdout);
    return kExitPassed;
}

int run(int argc, char** argv) {
    CheckState& s = g_check;
    s.started_unix_ms = platform::unix_milliseconds();
    // The wall clock above dates the report; this monotonic one measures the duration and the
    // deadline, so setting the system's clock during a run does not distort them.
    int64_t started = platform::monotonic_milliseconds();
    char error[512] = {};
    g_nagios = nagios_asked(argc, argv);
    switch (parse_command_line(argc, argv, s.options, error, sizeof error)) {
    case ParseOutcome::Help: std::printf("%s\n%s", kUsageText, kHelpText); return kExitPassed;
    case ParseOutcome::Version: print_version("sockscheck"); return kExitPassed;
    case ParseOutcome::List: return list(s.options);
    case ParseOutcome::Usage: return usage_error(error);
    case ParseOutcome::Serve: {
        ServeOptions serve;
        serve.listen = s.options.serve;
        serve.config = s.options.config;
        serve.max_concurrent = s.options.max_concurrent;
        return serve_probes(serve);
    }
    case ParseOutcome::Fleet: return run_as_fleet(s, argc, argv);
    case ParseOutcome::Run: break;
    }
    // --compare without --targets arrives as an ordinary run and is turned into a fleet of one
    // here.
    if (s.options.compare[0] != '\0') return run_as_fleet(s, argc, argv);
    // Counted from the start of the program, so time spent at the password prompt or resolving the
    // name uses up the deadline too.
    if (s.options.deadline_ms > 0) s.deadline_at_ms = started + s.options.deadline_ms;
    select_checks(s);
    if (s.options.user_given && !get_password(s.options)) return usage_error(kNoPassword);
    // A report that cannot be written is known before the run, not after it.
    if (s.options.junit[0] != '\0') {
        // Opened and closed at once just to learn whether it can be created; report() opens the
        // path again for the contents.
        platform::FileHandle file = platform::create_or_replace(s.options.junit);
        if (file < 0) {
            std::snprintf(error, sizeof error, kCannotCreate, "--junit", s.options.junit);
            return usage_error(error);
        }
        platform::close_file(file);
    }
    ExitStatus placed = place(s, error, sizeof error);
    if (placed == kExitUsage) return usage_error(error);
    if (placed != kExitPassed) {
        std::fprintf(stderr, "%s%s\n", kErrorPrefix, error);
        // Set before the reports, because report() and final_status() are given this state and no
        // check has run to set it.
        s.reached = Reached::Unreachable;
        report(s, error);
        return final_status(s, error);
    }
    char listen[64];
    platform::address_text(s.listen, listen, sizeof listen);
    // Needs the listening addresses that place() chose, so it cannot move ahead of it.
    if (!start_peers(s, error, sizeof error)) {
        std::fprintf(stderr, kPeerFailed, listen, error);
        return kExitFailed;
    }

    // The expected failures are applied once the verdicts exist and before a report or the status
    // is drawn from them.
    run_checks(s);
    apply_expected_failures(s);
    stop_peers(s);
    s.duration_ms = platform::monotonic_milliseconds() - started;
    if (s.reached != Reached::Socks5) {
        char text[kDetailSize + 300];
        std::snprintf(text, sizeof text, s.reached == Reached::Unreachable ? kCannotReach : kNotSocks5, s.server_text,
                      s.reach_why);
        std::fputs(text, stderr);
        // The newline was for standard error; the reports get the line without it.
        text[std::strcspn(text, "\n")] = '\0';
        // Skips the prefix by its length, so both kCannotReach and kNotSocks5 have to begin with
        // kErrorPrefix.
        report(s, text + std::strlen(kErrorPrefix));
        return final_status(s, text + std::strlen(kErrorPrefix));
    }
    report(s, nullptr);
    return final_status(s, nullptr);
}

}  // namespace
}  // namespace check

int main(int argc, char** argv) {
    // Comes before anything opens a file: on POSIX systems a new file takes the lowest free
    // descriptor, so with standard output closed a report file could receive what is printed.
    platform::open_missing_standard_handles();
    platform::console_init();
    return check::run(argc, argv);
}
