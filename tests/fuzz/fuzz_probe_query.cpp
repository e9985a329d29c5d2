// The probe endpoint's reader of a request's query: whatever a scraper, or
// anyone who reaches the port, puts after the '?'.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "check/probe_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char target[check::kQueryField], module[check::kQueryField] = "connect";
    check::QueryResult r = check::parse_probe_query(reinterpret_cast<const char*>(data), size, target, module);
    if (r != check::QueryResult::Ok) return 0;
    // What it hands on is short, whole, and free of control bytes.
    for (const char* field : {target, module}) {
        size_t n = strnlen(field, check::kQueryField);
        if (n == check::kQueryField) __builtin_trap();
        for (size_t i = 0; i < n; ++i) {
            if (static_cast<unsigned char>(field[i]) < 0x20 || field[i] == 0x7F) __builtin_trap();
        }
    }
    if (target[0] == '\0') __builtin_trap();
    return 0;
}
