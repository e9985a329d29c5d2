/*
 * Takes apart the server argument of the command line, either plain HOST[:PORT] or a socks5 URL. A
 * text with "://" passes the scheme, path and user checks in turn, and what is left goes to the
 * same host and port splitter that plain text reaches directly. The result record is first reset
 * to its defaults, so a port that was not given stays 1080. After a refusal the record may be
 * partly filled.
 */
#include "check/url.h"

#include <cstring>

namespace check {
namespace {

// The limit of five characters keeps the value at 99999 or less, so it cannot overflow before the
// range check. Leading zeros pass: "00080" gives 80. The port is written only on success.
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

// USER of the URL, with its %XX escapes undone; no NUL, 1 to 255 bytes.
bool decode_user(const char* from, size_t length, char* to, size_t size) {
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = from[i];
        if (c == '%') {
            // Both digits must lie within `length`, because the URL goes on after the user: "%4"
            // with length 2 is refused, as 0 + 2 is not below 2.
            if (i + 2 >= length) return false;
            int high = hex_digit(from[i + 1]);
            int low = hex_digit(from[i + 2]);
            if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (out + 1 >= size || out >= 255) return false;
        to[out++] = c;
    }
    to[out] = '\0';
    return out > 0;
}

// Only the letters of `text` are lowered, so `scheme` must be given in lower case. The lengths
// must be equal, so "socks5" does not match "socks5h".
bool same_scheme(const char* text, size_t length, const char* scheme) {
    if (std::strlen(scheme) != length) return false;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

}  // namespace

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool split_server(const char* text, char* host, size_t size, uint16_t* port, bool* port_given) {
    *port_given = false;
    const char* end = nullptr;
    const char* rest = nullptr;
    if (text[0] == '[') {
        const char* close = std::strchr(text, ']');
        if (close == nullptr || close == text + 1) return false;
        if (close[1] != '\0' && close[1] != ':') return false;
        // "[::1]:1080" leaves "::1" as the host and "1080" as the rest. A colon with nothing after
        // it leaves an empty rest, which parse_port refuses.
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

ServerForm parse_server(const char* text, ServerText* out) {
    *out = ServerText{};
    const char* separator = std::strstr(text, "://");
    if (separator == nullptr) {
        return split_server(text, out->host, sizeof out->host, &out->port, &out->port_given) ? ServerForm::Ok
                                                                                             : ServerForm::Bad;
    }
    size_t scheme = static_cast<size_t>(separator - text);
    if (!same_scheme(text, scheme, "socks5") && !same_scheme(text, scheme, "socks5h")) return ServerForm::Scheme;
    const char* authority = separator + 3;
    // The authority ends at a path; only an empty one ("/") is taken.
    size_t length = std::strcspn(authority, "/?#");
    if (authority[length] != '\0' && std::strcmp(authority + length, "/") != 0) return ServerForm::Bad;
    const char* at = nullptr;
    // The last @ ends the user, so "a@b@host" gives the user "a@b".
    for (size_t i = 0; i < length; ++i) {
        if (authority[i] == '@') at = authority + i;
    }
    const char* host = authority;
    if (at != nullptr) {
        size_t user_length = static_cast<size_t>(at - authority);
        // Looked for before decoding, so that an escaped colon, %3A, still counts as part of the
        // user name.
        if (std::memchr(authority, ':', user_length) != nullptr) return ServerForm::Password;
        if (!decode_user(authority, user_length, out->user, sizeof out->user)) return ServerForm::Bad;
        out->user_given = true;
        host = at + 1;
    }
    size_t host_length = static_cast<size_t>(authority + length - host);
    char hostport[kServerTextSize];
    if (host_length == 0 || host_length >= sizeof hostport || std::memchr(host, '%', host_length) != nullptr) {
        return ServerForm::Bad;
    }
    std::memcpy(hostport, host, host_length);
    hostport[host_length] = '\0';
    // In a URL an IPv6 address is always in brackets.
    if (hostport[0] != '[' && std::strchr(hostport, ':') != std::strrchr(hostport, ':')) return ServerForm::Bad;
    return split_server(hostport, out->host, sizeof out->host, &out->port, &out->port_given) ? ServerForm::Ok
                                                                                             : ServerForm::Bad;
}

}  // namespace check
