#include "check/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/contact.h"
#include "check/table.h"
#include "check/texts.h"

namespace check {

namespace {

bool copy_text(const char* from, char* to, size_t size) {
    size_t length = std::strlen(from);
    if (length >= size || length > 255) return false;
    std::memcpy(to, from, length + 1);
    return true;
}

bool parse_port(const char* text, uint16_t* port) {
    if (*text == '\0' || std::strlen(text) > 5) return false;
    unsigned long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
    }
    if (value == 0 || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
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
            if (++digits > 4) return false;
            whole = whole * 10 + (*p - '0');
        } else if (*p >= '0' && *p <= '9' && decimals < 3) {
            fraction = fraction * 10 + (*p - '0');
            ++decimals;
        } else {
            return false;
        }
    }
    if (digits == 0 && decimals == 0) return false;
    for (int d = decimals; d < 3; ++d) fraction *= 10;
    long total = whole * 1000 + fraction;
    if (total < 1 || total > 3600 * 1000) return false;
    *ms = static_cast<int>(total);
    return true;
}

bool parse_required(const char* list, bool* required, char* error, size_t size) {
    char name[64];
    const char* p = list;
    for (int round = 0; round < 256; ++round) {
        const char* comma = std::strchr(p, ',');
        size_t length = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
        if (length >= sizeof name) length = sizeof name - 1;
        std::memcpy(name, p, length);
        name[length] = '\0';
        const CheckRow* found = find_check(name);
        if (found == nullptr) {
            std::snprintf(error, size, kUnknownCheck, name);
            return false;
        }
        required[found->id] = true;
        if (comma == nullptr) return true;
        p = comma + 1;
    }
    return true;
}

}  // namespace

bool split_server(const char* text, char* host, size_t size, uint16_t* port, bool* port_given) {
    *port_given = false;
    const char* end = nullptr;
    const char* rest = nullptr;
    if (text[0] == '[') {
        const char* close = std::strchr(text, ']');
        if (close == nullptr || close == text + 1) return false;
        if (close[1] != '\0' && close[1] != ':') return false;
        text += 1;
        end = close;
        rest = close[1] == ':' ? close + 2 : nullptr;
    } else {
        const char* colon = std::strchr(text, ':');
        // More than one colon: an IPv6 address without brackets, and no port.
        if (colon != nullptr && std::strchr(colon + 1, ':') != nullptr) colon = nullptr;
        end = colon != nullptr ? colon : text + std::strlen(text);
        rest = colon != nullptr ? colon + 1 : nullptr;
    }
    size_t length = static_cast<size_t>(end - text);
    if (length == 0 || length >= size || length > 255) return false;
    std::memcpy(host, text, length);
    host[length] = '\0';
    if (rest != nullptr) {
        if (!parse_port(rest, port)) return false;
        *port_given = true;
    }
    return true;
}

ParseOutcome parse_command_line(int argc, const char* const* argv, Options& options, char* error, size_t size) {
    const char* server = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        auto value = [&](const char*& out) {
            if (i + 1 >= argc) {
                std::snprintf(error, size, kMissingValue, a);
                return false;
            }
            out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) return ParseOutcome::Help;
        if (std::strcmp(a, "--version") == 0) return ParseOutcome::Version;
        if (std::strcmp(a, "--kit-auth") == 0) {
            options.kit_auth = true;
        } else if (std::strcmp(a, "--json") == 0) {
            options.json = true;
        } else if (std::strcmp(a, "-u") == 0) {
            if (!value(v)) return ParseOutcome::Usage;
            if (*v == '\0' || !copy_text(v, options.user, sizeof options.user)) {
                std::snprintf(error, size, kTooLong, "-u USER");
                return ParseOutcome::Usage;
            }
            options.user_given = true;
        } else if (std::strcmp(a, "--timeout") == 0) {
            if (!value(v)) return ParseOutcome::Usage;
            if (!parse_seconds(v, &options.timeout_ms) || std::strlen(v) >= sizeof options.timeout_text) {
                std::snprintf(error, size, kBadTimeout, v);
                return ParseOutcome::Usage;
            }
            std::snprintf(options.timeout_text, sizeof options.timeout_text, "%s", v);
        } else if (std::strcmp(a, "--listen") == 0 || std::strcmp(a, "--foreign") == 0) {
            if (!value(v)) return ParseOutcome::Usage;
            platform::Endpoint& e = a[2] == 'l' ? options.listen : options.foreign;
            if (!platform::parse_numeric_address(v, &e)) {
                std::snprintf(error, size, kBadAddress, a, v);
                return ParseOutcome::Usage;
            }
        } else if (std::strcmp(a, "--name") == 0) {
            if (!value(v)) return ParseOutcome::Usage;
            if (*v == '\0' || !copy_text(v, options.name, sizeof options.name)) {
                std::snprintf(error, size, kTooLong, "--name");
                return ParseOutcome::Usage;
            }
            options.name_given = true;
        } else if (std::strcmp(a, "--require") == 0) {
            if (!value(v) || !parse_required(v, options.required, error, size)) return ParseOutcome::Usage;
        } else if (std::strcmp(a, "--ftp") == 0) {
            if (!value(v)) return ParseOutcome::Usage;
            if (*v == '\0' || !copy_text(v, options.ftp, sizeof options.ftp)) {
                std::snprintf(error, size, kTooLong, "--ftp");
                return ParseOutcome::Usage;
            }
        } else if (std::strcmp(a, "--log-dir") == 0) {
            if (!value(v)) return ParseOutcome::Usage;
            if (*v == '\0' || !copy_text(v, options.log_dir, sizeof options.log_dir)) {
                std::snprintf(error, size, kTooLong, "--log-dir");
                return ParseOutcome::Usage;
            }
        } else if (std::strcmp(a, "--bound-ok") == 0) {
            if (!value(v)) return ParseOutcome::Usage;
            if (options.bound_ok_count == kMaxBoundOk || !parse_network(v, &options.bound_ok[options.bound_ok_count])) {
                std::snprintf(error, size, kBadNetwork, v);
                return ParseOutcome::Usage;
            }
            ++options.bound_ok_count;
        } else if (a[0] == '-' && a[1] != '\0') {
            std::snprintf(error, size, kUnknownOption, a);
            return ParseOutcome::Usage;
        } else if (server != nullptr) {
            std::snprintf(error, size, "%s", kTwoServers);
            return ParseOutcome::Usage;
        } else {
            server = a;
        }
    }
    if (server == nullptr) {
        std::snprintf(error, size, "%s", kNoServer);
        return ParseOutcome::Usage;
    }
    if (!split_server(server, options.server, sizeof options.server, &options.port, &options.port_given)) {
        std::snprintf(error, size, kBadServer, server);
        return ParseOutcome::Usage;
    }
    return ParseOutcome::Run;
}

}  // namespace check
