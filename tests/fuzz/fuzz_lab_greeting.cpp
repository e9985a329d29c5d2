// The lab server's reading of a client's greeting (version, methods) and its
// choice of method.
#include <string>

#include "tests/fuzz/lab_scan.h"

// Scans a greeting from arbitrary bytes, then checks the parsed count, the method choice and the
// list text against the raw input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> buffer;
    lab::Greeting greeting;
    lab::Scan scan = scan_like_the_session(
        data, size, [&](const uint8_t* d, size_t n) { return lab::scan_greeting(d, n, greeting); }, buffer);
    if (scan.status != lab::ScanStatus::Complete) return 0;
    // Two leading bytes plus one per method: a data[1] of 2 makes a message of 4 bytes.
    if (scan.size != 2u + data[1] || greeting.count != data[1]) __builtin_trap();
    for (uint8_t wanted : {lab::kNoAuthentication, lab::kUserPassword}) {
        uint8_t method = lab::choose_method(greeting, wanted);
        bool offered = false;
        for (size_t i = 0; i < greeting.count; ++i) offered = offered || data[2 + i] == wanted;
        if (method != (offered ? wanted : lab::kNoAcceptableMethod)) __builtin_trap();
    }
    std::string list = lab::method_list(greeting);
    // The count is one byte, so at most 255 methods, with four characters allowed for each.
    if (list.empty() || list.size() > 4u * 255) __builtin_trap();
    return 0;
}
