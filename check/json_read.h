// A reader for the JSON documents sockscheck writes itself (--json): the
// fleet's children and --compare's earlier runs. Bounded in depth and size,
// no exceptions: a document it cannot read is a false return.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace check {

struct JsonValue {
    enum class Kind { Null, Boolean, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;               // a string's bytes, its escapes undone
    std::vector<JsonValue> items;   // an array's items, an object's values
    std::vector<std::string> keys;  // an object's keys, beside its values

    // The member of that name, or null when this is no object or has none.
    const JsonValue* member(const char* key) const;
    // A member's text or number, with the fallback when it is absent or of another kind.
    const char* text_of(const char* key, const char* fallback) const;
    double number_of(const char* key, double fallback) const;
};

constexpr int kJsonMaxDepth = 32;

// One JSON text from `size` bytes; `used` gets how far it went (white space
// after it included), so that JSON Lines can be read one document at a time.
bool read_json(const char* data, size_t size, JsonValue* value, size_t* used);

}  // namespace check
