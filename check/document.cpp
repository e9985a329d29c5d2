/*
 * Appends text to a Document's fixed buffer, escaped for plain text, JSON, XML or Markdown, and
 * formats timestamps. Every append ends in put_bytes, which drops a piece that does not fit and
 * sets a flag that blocks all later ones until clear. A caller can therefore write a whole
 * document and test the flag once. The escaping writers share one loop that also makes control
 * bytes and broken UTF-8 visible.
 */
#include "check/document.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace check {
namespace {

void put_bytes(Document& d, const char* bytes, size_t count) {
    // Compares with the space left instead of adding to the length, so a huge count cannot wrap
    // round. A piece goes in whole or not at all.
    if (d.overflow || count > sizeof d.bytes - d.length) {
        d.overflow = true;
        return;
    }
    std::memcpy(d.bytes + d.length, bytes, count);
    d.length += count;
}

// The length of the valid UTF-8 sequence at `p`, 0 when there is none.
size_t utf8_length(const unsigned char* p) {
    // Lead bytes C0 and C1, and the raised lower bounds for E0 and F0, exclude overlong forms; the
    // bound for F4 stops at U+10FFFF. A NUL is no continuation byte, so a sequence cut off by the
    // string's end returns 0 before anything beyond it is read.
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t n = 0;
    unsigned int low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (p[1] < low || p[1] > high) return 0;
    for (size_t i = 2; i < n; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    }
    return n;
}

enum class Escape { Plain, Json, Xml, Markdown };

void put_escaped(Document& d, const char* text, Escape how) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != '\0') {
        size_t n = utf8_length(p);
        unsigned char c = *p;
        char hex[8];
        if (n == 0 || c < 0x20 || c == 0x7F) {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            // In JSON the backslash itself must be escaped.
            put(d, how == Escape::Json ? "\\\\" : "\\");
            // Skips the backslash in `hex`, as the line above wrote it: an escape byte becomes
            // \x1b, and in JSON \\x1b. Just one byte is consumed, so the next may start a valid
            // character.
            put(d, hex + 1);
            ++p;
            continue;
        }
        const char* replacement = nullptr;
        switch (how) {
        case Escape::Plain: break;
        case Escape::Json:
            if (c == '"') replacement = "\\\"";
            if (c == '\\') replacement = "\\\\";
            break;
        case Escape::Xml:
            if (c == '&') replacement = "&amp;";
            if (c == '<') replacement = "&lt;";
            if (c == '>') replacement = "&gt;";
            if (c == '"') replacement = "&quot;";
            if (c == '\'') replacement = "&apos;";
            break;
        case Escape::Markdown:
            if (c == '|') replacement = "\\|";
            if (c == '\\') replacement = "\\\\";
            if (c == '&') replacement = "&amp;";
            if (c == '<') replacement = "&lt;";
            if (c == '>') replacement = "&gt;";
            if (c == '`') replacement = "\\`";
            if (c == '*') replacement = "\\*";
            if (c == '_') replacement = "\\_";
            break;
        }
        if (replacement != nullptr) {
            put(d, replacement);
        } else {
            put_bytes(d, reinterpret_cast<const char*>(p), n);
        }
        p += n;
    }
}

}  // namespace

void clear(Document& d) {
    d.length = 0;
    d.overflow = false;
}

void put(Document& d, const char* text) { put_bytes(d, text, std::strlen(text)); }

void put_format(Document& d, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length it needed, so 1024 or more means a cut line, which is flagged
    // and not appended.
    if (n < 0 || static_cast<size_t>(n) >= sizeof line) {
        d.overflow = true;
        return;
    }
    put_bytes(d, line, static_cast<size_t>(n));
}

void put_plain_text(Document& d, const char* text) { put_escaped(d, text, Escape::Plain); }

void put_json_string(Document& d, const char* text) {
    put(d, "\"");
    put_escaped(d, text, Escape::Json);
    put(d, "\"");
}

void put_xml_text(Document& d, const char* text) { put_escaped(d, text, Escape::Xml); }

void put_markdown_cell(Document& d, const char* text) { put_escaped(d, text, Escape::Markdown); }

void rfc3339_utc(int64_t unix_ms, char* out, size_t size) {
    // Division rounds towards zero, so times before 1970 would give negative parts; they become
    // the epoch.
    if (unix_ms < 0) unix_ms = 0;
    int64_t days = unix_ms / 86400000;
    int64_t ms_of_day = unix_ms % 86400000;
    // The Gregorian date of the day count, in eras of 400 years from 0000-03-01.
    int64_t z = days + 719468;
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, which puts the leap day last in the year. For day 0, doy is 306 and
    // mp is 10, giving January 1, and the year 1969 that began in March is raised to 1970.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    std::snprintf(out, size, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day),
                  static_cast<long long>(ms_of_day / 3600000), static_cast<long long>(ms_of_day / 60000 % 60),
                  static_cast<long long>(ms_of_day / 1000 % 60), static_cast<long long>(ms_of_day % 1000));
}

}  // namespace check
