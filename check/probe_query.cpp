/*
 * Splits a raw query at '&' and '=' and decodes the two known values into the caller's buffers,
 * each of which must hold kQueryField bytes. Unknown keys are skipped undecoded, so a broken
 * escape in them is no error. Parsing stops at the first error.
 */
#include "check/probe_query.h"

#include <cstring>

#include "check/url.h"

namespace check {
namespace {

// One value into `out`, zero-terminated; false when an escape is broken, the
// value holds a control byte, or it does not fit.
bool decode(const char* p, size_t n, char* out, QueryResult* why) {
    size_t w = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = p[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            // Both digits must lie inside the value: "%41" has n 3 and passes, "%4" has n 2 and is
            // malformed.
            if (i + 2 >= n) {
                *why = QueryResult::Malformed;
                return false;
            }
            int high = hex_digit(p[i + 1]), low = hex_digit(p[i + 2]);
            if (high < 0 || low < 0) {
                *why = QueryResult::Malformed;
                return false;
            }
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        // Tested after unescaping, so "%0A" is refused like a raw line feed.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            *why = QueryResult::Malformed;
            return false;
        }
        // Keeps a byte for the zero: 255 characters fit. On false, `out` may hold an unterminated
        // part.
        if (w + 1 >= kQueryField) {
            *why = QueryResult::TooLong;
            return false;
        }
        out[w++] = c;
    }
    out[w] = '\0';
    return true;
}

}  // namespace

QueryResult parse_probe_query(const char* query, size_t size, char* target, char* module) {
    bool target_seen = false, module_seen = false;
    size_t at = 0;
    for (int round = 0; round < 4096 && at <= size; ++round) {
        const char* part = query + at;
        const char* amp = static_cast<const char*>(std::memchr(part, '&', size - at));
        size_t n = amp != nullptr ? static_cast<size_t>(amp - part) : size - at;
        const char* eq = static_cast<const char*>(std::memchr(part, '=', n));
        // Empty parts, as in "a=1&&b=2" or after a last '&', are passed over.
        if (n > 0) {
            if (eq == nullptr) return QueryResult::Malformed;
            size_t key = static_cast<size_t>(eq - part);
            bool is_target = key == 6 && std::memcmp(part, "target", 6) == 0;
            bool is_module = key == 6 && std::memcmp(part, "module", 6) == 0;
            if (is_target || is_module) {
                bool& seen = is_target ? target_seen : module_seen;
                if (seen) return QueryResult::Duplicate;
                seen = true;
                QueryResult why = QueryResult::Ok;
                if (!decode(eq + 1, n - key - 1, is_target ? target : module, &why)) return why;
            }
        }
        if (amp == nullptr) break;
        at += n + 1;
    }
    // target is read only if it was decoded, so the caller need not initialize it.
    if (!target_seen || target[0] == '\0') return QueryResult::NoTarget;
    return QueryResult::Ok;
}

}  // namespace check
