// The reader of an earlier run that --compare is given: JSON or JSON Lines
// from a file, which may hold anything.
#include <cstddef>
#include <cstdint>

#include "check/json_read.h"

namespace {

// Every value reached must be one of the kinds, with nothing past the depth.
int depth_of(const check::JsonValue& v) {
    int deepest = 0;
    for (const check::JsonValue& item : v.items) {
        int d = depth_of(item);
        if (d > deepest) deepest = d;
    }
    if (v.kind == check::JsonValue::Kind::Object && v.keys.size() != v.items.size()) __builtin_trap();
    return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    size_t at = 0;
    for (int round = 0; round < 64 && at < size; ++round) {
        check::JsonValue document;
        size_t used = 0;
        if (!check::read_json(text + at, size - at, &document, &used)) return 0;
        if (used == 0 || used > size - at) __builtin_trap();
        if (depth_of(document) > check::kJsonMaxDepth + 1) __builtin_trap();
        document.text_of("server", "");
        document.number_of("status", 0);
        at += used;
    }
    return 0;
}
