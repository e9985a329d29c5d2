// Feeds a lab scanner the way the session does: the bytes that it asked
// for and no more, each time in a buffer of exactly that size, so that a
// read past what has come shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lab/parse.h"

template <typename Scanner>
lab::Scan scan_like_the_session(const uint8_t* data, size_t size, Scanner scanner, std::vector<uint8_t>& buffer) {
    size_t have = 0;
    for (int step = 0; step < 16; ++step) {
        buffer.assign(data, data + have);
        lab::Scan scan = scanner(buffer.data(), buffer.size());
        if (scan.status != lab::ScanStatus::NeedMore) {
            if (scan.size > have) __builtin_trap();  // taken beyond what came
            return scan;
        }
        // Each step asks for more, and never for more than the longest message.
        if (scan.size <= have || scan.size > lab::kMaxClientMessage) __builtin_trap();
        if (scan.size > size) return scan;  // the client stops here
        have = scan.size;
    }
    __builtin_trap();  // a scanner that never decides
}
