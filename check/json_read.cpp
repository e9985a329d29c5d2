/*
 * Turns JSON text into a JsonValue tree by recursive descent, then answers lookups on that tree.
 * read_json sets a Reader over the caller's bytes, and read_value picks a branch from the first
 * byte that is not white space, calling itself for nested items. The helpers share that Reader and
 * move its position forward as they accept input. A false from one of them passes straight up and
 * ends the parse, so the tree may then be half filled and should not be used.
 */
#include "check/json_read.h"

#include <cstdlib>
#include <cstring>

#include "check/url.h"

namespace check {
namespace {

// The unread bytes are p up to end, and end itself is not readable: the input need not be
// null-terminated, so p is compared with end before it is read.
struct Reader {
    const char* p;
    const char* end;
};

void skip_space(Reader& r) {
    while (r.p < r.end && (*r.p == ' ' || *r.p == '\t' || *r.p == '\n' || *r.p == '\r')) ++r.p;
}

// Leaves p where it was on a mismatch. The length is compared first, so memcmp stays inside the
// input.
bool literal(Reader& r, const char* word) {
    size_t n = std::strlen(word);
    if (static_cast<size_t>(r.end - r.p) < n || std::memcmp(r.p, word, n) != 0) return false;
    r.p += n;
    return true;
}

// Takes codes up to 0xFFFF, the largest that four hex digits give, so three bytes are enough. For
// example 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
void put_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Appends to `out` without clearing it, so callers pass an empty string. The closing quote is
// consumed; input that ends before it gives false.
bool read_string(Reader& r, std::string& out) {
    if (r.p >= r.end || *r.p != '"') return false;
    ++r.p;
    while (r.p < r.end) {
        // Unsigned, because with a signed char the bytes from 0x80 up would be negative and the
        // control character test below would refuse UTF-8 text.
        unsigned char c = static_cast<unsigned char>(*r.p++);
        if (c == '"') return true;
        if (c < 0x20) return false;
        if (c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        if (r.p >= r.end) return false;
        char e = *r.p++;
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            if (r.end - r.p < 4) return false;
            unsigned code = 0;
            for (int i = 0; i < 4; ++i) {
                int d = hex_digit(r.p[i]);
                if (d < 0) return false;
                code = code * 16 + static_cast<unsigned>(d);
            }
            r.p += 4;
            // Surrogates stand for themselves' replacement: the kit writes none.
            put_utf8(out, code >= 0xD800 && code <= 0xDFFF ? 0xFFFD : code);
            break;
        }
        default: return false;
        }
    }
    return false;
}

// Collects a generous run of number characters and lets strtod judge it: "1-2" is collected whole,
// strtod stops after the 1, and the result is false.
bool read_number(Reader& r, double& out) {
    const char* start = r.p;
    if (r.p < r.end && *r.p == '-') ++r.p;
    // A digit must come first, which keeps out forms that strtod would take, such as "inf" or
    // "+1".
    if (r.p >= r.end || *r.p < '0' || *r.p > '9') return false;
    while (r.p < r.end &&
           ((*r.p >= '0' && *r.p <= '9') || *r.p == '.' || *r.p == 'e' || *r.p == 'E' || *r.p == '+' || *r.p == '-')) {
        ++r.p;
    }
    char text[64];
    size_t n = static_cast<size_t>(r.p - start);
    // strtod needs a terminator that the input may lack, hence the copy; a number of 64 characters
    // or more is refused, not cut.
    if (n >= sizeof text) return false;
    std::memcpy(text, start, n);
    text[n] = '\0';
    char* stop = nullptr;
    out = std::strtod(text, &stop);
    return stop == text + n;
}

bool read_value(Reader& r, JsonValue& v, int depth) {
    // The outermost value has depth 0, so depth 32 is still read and 33 is refused. This bounds
    // the recursion and with it the stack.
    if (depth > kJsonMaxDepth) return false;
    skip_space(r);
    if (r.p >= r.end) return false;
    switch (*r.p) {
    case '{': {
        ++r.p;
        v.kind = JsonValue::Kind::Object;
        skip_space(r);
        if (r.p < r.end && *r.p == '}') {
            ++r.p;
            return true;
        }
        for (;;) {
            // After a comma the loop demands another key, so {"a":1,} is refused.
            skip_space(r);
            std::string key;
            if (!read_string(r, key)) return false;
            skip_space(r);
            if (r.p >= r.end || *r.p != ':') return false;
            ++r.p;
            JsonValue item;
            if (!read_value(r, item, depth + 1)) return false;
            // Key and value are added together, and only once the value has been read: member()
            // relies on equal indexes in the two vectors.
            v.keys.push_back(std::move(key));
            v.items.push_back(std::move(item));
            skip_space(r);
            if (r.p < r.end && *r.p == ',') {
                ++r.p;
                continue;
            }
            if (r.p < r.end && *r.p == '}') {
                ++r.p;
                return true;
            }
            return false;
        }
    }
    case '[': {
        ++r.p;
        v.kind = JsonValue::Kind::Array;
        skip_space(r);
        if (r.p < r.end && *r.p == ']') {
            ++r.p;
            return true;
        }
        for (;;) {
            JsonValue item;
            if (!read_value(r, item, depth + 1)) return false;
            v.items.push_back(std::move(item));
            skip_space(r);
            if (r.p < r.end && *r.p == ',') {
                ++r.p;
                continue;
            }
            if (r.p < r.end && *r.p == ']') {
                ++r.p;
                return true;
            }
            return false;
        }
    }
    case '"': v.kind = JsonValue::Kind::String; return read_string(r, v.text);
    case 't':
        v.kind = JsonValue::Kind::Boolean;
        v.boolean = true;
        return literal(r, "true");
    // `boolean` is left alone here, as a new JsonValue starts with false.
    case 'f': v.kind = JsonValue::Kind::Boolean; return literal(r, "false");
    case 'n': v.kind = JsonValue::Kind::Null; return literal(r, "null");
    default: v.kind = JsonValue::Kind::Number; return read_number(r, v.number);
    }
}

}  // namespace

// With duplicate keys the first one wins. The pointer leads into `items`, so it lasts only as long
// as this value stays unchanged.
const JsonValue* JsonValue::member(const char* key) const {
    if (kind != Kind::Object) return nullptr;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return &items[i];
    }
    return nullptr;
}

// The result points into this tree or is the fallback itself; nothing is allocated for the caller.
const char* JsonValue::text_of(const char* key, const char* fallback) const {
    const JsonValue* m = member(key);
    return m != nullptr && m->kind == Kind::String ? m->text.c_str() : fallback;
}

double JsonValue::number_of(const char* key, double fallback) const {
    const JsonValue* m = member(key);
    return m != nullptr && m->kind == Kind::Number ? m->number : fallback;
}

bool read_json(const char* data, size_t size, JsonValue* value, size_t* used) {
    Reader r{data, data + size};
    *value = JsonValue{};
    // On failure `used` is not written. Empty or blank input counts as failure too.
    if (!read_value(r, *value, 0)) return false;
    // Bytes after the document are no error: with {"a":1}, a newline and [2], the first call sets
    // `used` to 8, and the next can start there.
    skip_space(r);
    *used = static_cast<size_t>(r.p - data);
    return true;
}

}  // namespace check
