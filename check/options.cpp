/*
 * Turns argv into an Options record and tells the caller whether to run, list, show help or
 * version, or report a usage error. parse_command_line splits each argument into name and value,
 * checks it against kOptions and has take_option store it. SERVER is only remembered on the way
 * and read after the loop, so that its user can be compared with -u wherever that stood. A helper
 * that fails writes its text to the error buffer and returns false, which ends as Usage. Options
 * stored before the error stay in the record, so it is of use only after another outcome.
 */
#include "check/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/ci_texts.h"
#include "check/contact.h"
#include "check/expected.h"
#include "check/patterns.h"
#include "check/table.h"
#include "check/texts.h"
#include "platform/files.h"

namespace check {

namespace {

// Refuses an empty text as well as one that does not fit, and holds to 255 bytes even when the
// buffer is larger. The one byte added to the length copies the terminator.
bool copy_text(const char* from, char* to, size_t size) {
    size_t length = std::strlen(from);
    if (length == 0 || length >= size || length > 255) return false;
    std::memcpy(to, from, length + 1);
    return true;
}

// Seconds with up to three decimals, in milliseconds.
bool parse_seconds(const char* text, int* ms) {
    long whole = 0, fraction = 0;
    int digits = 0, decimals = 0;
    bool point = false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '.' && !point) {
            point = true;
        } else if (*p >= '0' && *p <= '9' && !point) {
            // The limit counts digits, leading zeros too, so "00010" is refused. It also keeps the
            // sum far below what a long holds.
            if (++digits > 4) return false;
            whole = whole * 10 + (*p - '0');
        } else if (*p >= '0' && *p <= '9' && decimals < 3) {
            fraction = fraction * 10 + (*p - '0');
            ++decimals;
        } else {
            // A second point, a fourth decimal, a sign or a space ends up here.
            return false;
        }
    }
    // Refuses "" and "."; ".5" and "5." both pass, as digits on one side are enough.
    if (digits == 0 && decimals == 0) return false;
    // Pads the fraction to thousandths: "2.5" has fraction 5 and one decimal, two rounds make it
    // 500, and the total is 2500 ms. Without this it would read as 2005.
    for (int d = decimals; d < 3; ++d) fraction *= 10;
    long total = whole * 1000 + fraction;
    // From 1 ms to one hour, so "0" and "0.000" are refused here although their form is right.
    if (total < 1 || total > 3600 * 1000) return false;
    *ms = static_cast<int>(total);
    return true;
}

// select_names only sets entries of chosen and never clears one, so a repeated option adds to the
// earlier choice. When a pattern in the list matches nothing, the entries set by those before it
// stay set.
bool choose(const char* option, const char* list, bool* chosen, char* error, size_t size) {
    char bad[64];
    if (select_names(list, check_names(), kCheckCount, chosen, bad, sizeof bad)) return true;
    std::snprintf(error, size, kNoMatch, option, bad);
    return false;
}

bool read_expected_failures(const char* path, Options& o, char* error, size_t size) {
    // The one byte over the limit lets an oversized file arrive with a length above
    // kMaxExpectedFile instead of looking like one that just fits. Being static, the buffer is
    // shared by all calls.
    static char text[kMaxExpectedFile + 1];
    platform::FileHandle file = platform::open_for_reading(path);
    if (file < 0) {
        std::snprintf(error, size, kExpectedUnreadable, path);
        return false;
    }
    size_t length = 0;
    bool failed = false;
    // A read may return less than asked for, so it repeats until the end of the file, an error or
    // a full buffer. The round count bounds the loop whatever the reads return.
    for (int round = 0; round < 100000 && length < sizeof text; ++round) {
        long got = platform::read_file(file, text + length, sizeof text - length);
        if (got < 0) failed = true;
        if (got <= 0) break;
        length += static_cast<size_t>(got);
    }
    // Closed before the error is looked at, so the failure path does not leave the file open.
    platform::close_file(file);
    if (failed) {
        std::snprintf(error, size, kExpectedUnreadable, path);
        return false;
    }
    char why[160];
    if (!parse_expected_failures(text, length, check_names(), kCheckCount, o.expected_failure, why, sizeof why)) {
        std::snprintf(error, size, kExpectedBad, path, why);
        return false;
    }
    return true;
}

enum class Takes { Nothing, Value };

// takes decides whether the parser uses up the next argument. A new option needs a row here and a
// branch in take_option; with the row alone it is accepted and does nothing.
struct OptionRow {
    const char* name;
    Takes takes;
};

// Every option; "-u" is the one short form with a value.
constexpr OptionRow kOptions[] = {
    {"-u", Takes::Value},          {"--kit-auth", Takes::Nothing},
    {"--json", Takes::Nothing},    {"--tap", Takes::Nothing},
    {"--junit", Takes::Value},     {"--timeout", Takes::Value},
    {"--listen", Takes::Value},    {"--foreign", Takes::Value},
    {"--name", Takes::Value},      {"--ftp", Takes::Value},
    {"--only", Takes::Value},      {"--skip", Takes::Value},
    {"--require", Takes::Value},   {"--expected-failures", Takes::Value},
    {"--bound-ok", Takes::Value},  {"--strict", Takes::Nothing},
    {"--log-dir", Takes::Value},   {"--list", Takes::Nothing},
    {"--help", Takes::Nothing},    {"-h", Takes::Nothing},
    {"--version", Takes::Nothing},
};

// One option with its value (null for none); false with the error.
bool take_option(const char* name, const char* v, Options& o, char* error, size_t size) {
    auto is = [&](const char* option) { return std::strcmp(name, option) == 0; };
    auto text = [&](char* to, size_t room) {
        if (copy_text(v, to, room)) return true;
        std::snprintf(error, size, kValueTooLong, name);
        return false;
    };
    if (is("--kit-auth")) {
        o.kit_auth = true;
    } else if (is("--json")) {
        o.json = true;
    } else if (is("--tap")) {
        o.tap = true;
    } else if (is("--strict")) {
        o.strict = true;
    } else if (is("--list")) {
        o.list = true;
    } else if (is("-u")) {
        if (!text(o.user, sizeof o.user)) return false;
        o.user_given = true;
    } else if (is("--timeout")) {
        // The value is kept twice, as milliseconds and as typed, so it has to be valid and also
        // fit timeout_text.
        if (!parse_seconds(v, &o.timeout_ms) || std::strlen(v) >= sizeof o.timeout_text) {
            std::snprintf(error, size, kTimeoutBad, v);
            return false;
        }
        std::snprintf(o.timeout_text, sizeof o.timeout_text, "%s", v);
    } else if (is("--listen") || is("--foreign")) {
        platform::Endpoint& e = is("--listen") ? o.listen : o.foreign;
        if (!platform::parse_numeric_address(v, &e)) {
            std::snprintf(error, size, kAddressBad, name, v);
            return false;
        }
    } else if (is("--bound-ok")) {
        // The count is tested first: with the array full, parse_network would be handed an element
        // past its end.
        if (o.bound_ok_count == kMaxBoundOk || !parse_network(v, &o.bound_ok[o.bound_ok_count])) {
            std::snprintf(error, size, kBadNetwork, v);
            return false;
        }
        ++o.bound_ok_count;
    } else if (is("--name")) {
        if (!text(o.name, sizeof o.name)) return false;
        o.name_given = true;
    } else if (is("--ftp")) {
        return text(o.ftp, sizeof o.ftp);
    } else if (is("--junit")) {
        return text(o.junit, sizeof o.junit);
    } else if (is("--log-dir")) {
        return text(o.log_dir, sizeof o.log_dir);
    } else if (is("--only")) {
        // Recorded apart from the choice, so that no --only can be told from an array with nothing
        // set.
        o.only_given = true;
        return choose(name, v, o.only, error, size);
    } else if (is("--skip")) {
        return choose(name, v, o.skip, error, size);
    } else if (is("--require")) {
        return choose(name, v, o.required, error, size);
    } else if (is("--expected-failures")) {
        return read_expected_failures(v, o, error, size);
    }
    return true;
}

// SERVER into the options; its URL's USER is -u's.
bool take_server(const char* text, Options& o, char* error, size_t size) {
    ServerText t;
    switch (parse_server(text, &t)) {
    case ServerForm::Ok: break;
    case ServerForm::Bad: std::snprintf(error, size, kServerBad, text); return false;
    case ServerForm::Scheme: {
        const char* separator = std::strstr(text, "://");
        int shown = static_cast<int>(separator - text) + 3;
        char scheme[64];
        std::snprintf(scheme, sizeof scheme, "%.*s", shown < 60 ? shown : 60, text);
        std::snprintf(error, size, kServerScheme, scheme);
        return false;
    }
    // Unlike the other errors this one does not repeat the text, which would print the password.
    case ServerForm::Password: std::snprintf(error, size, "%s", kServerPassword); return false;
    }
    // Copies the whole destination's size, so t.host must be at least as large as o.server; the
    // same holds for the user below.
    std::memcpy(o.server, t.host, sizeof o.server);
    o.port = t.port;
    o.port_given = t.port_given;
    if (t.user_given) {
        // The same user given both ways is accepted; only two different ones are an error.
        if (o.user_given && std::strcmp(o.user, t.user) != 0) {
            std::snprintf(error, size, kUserTwice, o.user, t.user);
            return false;
        }
        std::memcpy(o.user, t.user, sizeof o.user);
        o.user_given = true;
    }
    return true;
}

}  // namespace

const char* const* check_names() {
    // Filled on the first call and placed by row.id, so a name's index is also its index in the
    // only, skip and required arrays. names[0] marks the table as filled.
    static const char* names[kCheckCount];
    if (names[0] == nullptr) {
        for (const CheckRow& row : kCheckTable) names[row.id] = row.name;
    }
    return names;
}

ParseOutcome parse_command_line(int argc, const char* const* argv, Options& options, char* error, size_t size) {
    const char* server = nullptr;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // A lone "-" counts as SERVER, and after "--" so does anything, even with a leading dash.
        if (options_end || a[0] != '-' || a[1] == '\0') {
            if (server != nullptr) {
                std::snprintf(error, size, "%s", kTwoServersGiven);
                return ParseOutcome::Usage;
            }
            server = a;
            continue;
        }
        if (std::strcmp(a, "--") == 0) {
            options_end = true;
            continue;
        }
        // "--name=value", and "-uUSER" as getopt takes it.
        char name[32];
        const char* v = nullptr;
        // "=" splits only long options, so "-ua=b" gives the user "a=b".
        const char* equals = a[1] == '-' ? std::strchr(a, '=') : nullptr;
        size_t name_length = equals != nullptr ? static_cast<size_t>(equals - a) : std::strlen(a);
        if (equals != nullptr) v = equals + 1;
        if (a[1] == 'u' && a[2] != '\0') {
            name_length = 2;
            v = a + 2;
        }
        const OptionRow* row = nullptr;
        // A name that does not fit the buffer cannot be in the table; row stays null and the
        // argument is refused before name is read.
        if (name_length < sizeof name) {
            std::memcpy(name, a, name_length);
            name[name_length] = '\0';
            for (const OptionRow& r : kOptions) {
                if (std::strcmp(r.name, name) == 0) row = &r;
            }
        }
        if (row == nullptr) {
            std::snprintf(error, size, kOptionUnknown, a);
            return ParseOutcome::Usage;
        }
        if (row->takes == Takes::Nothing && v != nullptr) {
            std::snprintf(error, size, kOptionTakesNoValue, row->name);
            return ParseOutcome::Usage;
        }
        // Returns at once, so later arguments are not looked at, while an error in an earlier one
        // has already won.
        if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) return ParseOutcome::Help;
        if (std::strcmp(name, "--version") == 0) return ParseOutcome::Version;
        if (row->takes == Takes::Value && v == nullptr) {
            if (i + 1 >= argc) {
                std::snprintf(error, size, kOptionNeedsValue, row->name);
                return ParseOutcome::Usage;
            }
            // The next argument is the value whatever it looks like: "-u --json" sets the user to
            // "--json".
            v = argv[++i];
        }
        if (!take_option(row->name, v, options, error, size)) return ParseOutcome::Usage;
    }
    if (options.json && options.tap) {
        std::snprintf(error, size, "%s", kJsonAndTap);
        return ParseOutcome::Usage;
    }
    if (server != nullptr && !take_server(server, options, error, size)) return ParseOutcome::Usage;
    // Comes after SERVER is read, so a bad SERVER is an error even with --list, but before the
    // test for a missing one, as a list needs none.
    if (options.list) return ParseOutcome::List;
    if (server == nullptr) {
        std::snprintf(error, size, "%s", kNoServerGiven);
        return ParseOutcome::Usage;
    }
    return ParseOutcome::Run;
}

}  // namespace check
