// The lab server's reading of a request: version, command, address type and
// destination, and the destination's log text.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "tests/fuzz/lab_scan.h"

// Scans a request from arbitrary bytes and, once it is complete, recomputes its size, command,
// port and name length from the raw input. The log text must then end in the port and hold
// printable ASCII only.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> buffer;
    lab::Request request;
    lab::Scan scan = scan_like_the_session(
        data, size, [&](const uint8_t* d, size_t n) { return lab::scan_request(d, n, request); }, buffer);
    if (scan.status == lab::ScanStatus::BadAddress && request.address_type == lab::kIpv6 && scan.size != 22) {
        __builtin_trap();  // the whole IPv6 request is read before the refusal
    }
    if (scan.status != lab::ScanStatus::Complete) return 0;
    // IPv4 takes 4 + 4 + 2 bytes; a name takes 4 + 1 + its length + 2, so "abc" also gives 10.
    size_t expected = request.address_type == lab::kIpv4 ? 10 : 7u + data[4];
    if (request.address_type != lab::kIpv4 && request.address_type != lab::kName) __builtin_trap();
    if (scan.size != expected || request.command != data[1]) __builtin_trap();
    uint16_t port = 0;
    // The port is the last two bytes, compared in network order; only the text needs ntohs.
    std::memcpy(&port, data + scan.size - 2, 2);
    if (request.port != port) __builtin_trap();
    if (request.address_type == lab::kName && request.name.size() != data[4]) __builtin_trap();
    std::string text = request.destination_text();
    std::string tail = ":" + std::to_string(ntohs(port));
    // The length test comes first, or the subtraction would wrap.
    if (text.size() < tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail) != 0) __builtin_trap();
    for (char c : text) {
        if (c < 0x20 || c >= 0x7f) __builtin_trap();
    }
    (void)lab::known_command(request.command);
    if (lab::command_name(request.command) == nullptr) __builtin_trap();
    return 0;
}
