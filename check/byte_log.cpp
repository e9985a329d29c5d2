#include "check/byte_log.h"

#include <cstdio>
#include <cstring>

#include "check/table.h"
#include "platform/clock.h"

namespace check {
namespace {

// Names the socket on its first line in this log: its two ends.
void introduce(CheckState& s, platform::Handle h) {
    for (int i = 0; i < s.log_handle_count; ++i) {
        if (s.log_handles[i] == h) return;
    }
    if (s.log_handle_count < kMaxLoggedHandles) s.log_handles[s.log_handle_count++] = h;
    platform::Endpoint local;
    char here[100] = "?";
    if (platform::local_endpoint(h, &local)) platform::endpoint_text(local, here, sizeof here);
    std::fprintf(s.log, "socket %d is %s\n", h, here);
}

void line(CheckState& s, platform::Handle h, const char* direction, const uint8_t* bytes, size_t count,
          const platform::Endpoint* peer) {
    introduce(s, h);
    double ms = static_cast<double>(platform::monotonic_microseconds() - s.log_started_us) / 1000.0;
    std::fprintf(s.log, "%10.3f ms %s socket %d", ms, direction, h);
    if (peer != nullptr) {
        char shown[100];
        platform::endpoint_text(*peer, shown, sizeof shown);
        std::fprintf(s.log, " %s %s", direction[0] == '>' ? "to" : "from", shown);
    }
    std::fprintf(s.log, " %zu bytes:", count);
    size_t shown = count <= kLoggedWhole ? count : kLoggedShown;
    for (size_t i = 0; i < shown; ++i) std::fprintf(s.log, " %02x", bytes[i]);
    if (shown < count) std::fprintf(s.log, " ...");
    std::fputs("  \"", s.log);
    for (size_t i = 0; i < shown; ++i) std::fputc(bytes[i] >= 32 && bytes[i] < 127 ? bytes[i] : '.', s.log);
    std::fputs(shown < count ? "\" ...\n" : "\"\n", s.log);
}

void note(CheckState& s, platform::Handle h, const char* direction, const char* what) {
    introduce(s, h);
    double ms = static_cast<double>(platform::monotonic_microseconds() - s.log_started_us) / 1000.0;
    std::fprintf(s.log, "%10.3f ms %s socket %d %s\n", ms, direction, h, what);
}

}  // namespace

bool open_byte_log(CheckState& s, CheckId id, char* error, size_t size) {
    close_byte_log(s);
    if (s.options.log_dir[0] == '\0') return true;
    char path[kTextSize + 64];
    std::snprintf(path, sizeof path, "%s/%s.log", s.options.log_dir, kCheckTable[id].name);
    s.log = std::fopen(path, "w");
    if (s.log == nullptr) {
        std::snprintf(error, size, "cannot write %s", path);
        return false;
    }
    s.log_started_us = platform::monotonic_microseconds();
    s.log_handle_count = 0;
    return true;
}

void close_byte_log(CheckState& s) {
    if (s.log != nullptr) std::fclose(s.log);
    s.log = nullptr;
}

namespace logged {

platform::NetResult stream_send(CheckState& s, platform::Handle h, const void* bytes, size_t count, size_t* moved,
                                int* error) {
    platform::NetResult r = platform::stream_send(h, bytes, count, moved, error);
    if (s.log != nullptr && r == platform::NetResult::Done && *moved > 0) {
        line(s, h, ">", static_cast<const uint8_t*>(bytes), *moved, nullptr);
    }
    return r;
}

platform::NetResult stream_receive(CheckState& s, platform::Handle h, void* buffer, size_t max, size_t* moved,
                                   int* error) {
    platform::NetResult r = platform::stream_receive(h, buffer, max, moved, error);
    if (s.log == nullptr) return r;
    if (r == platform::NetResult::Done) {
        line(s, h, "<", static_cast<const uint8_t*>(buffer), *moved, nullptr);
    } else if (r == platform::NetResult::Closed) {
        note(s, h, "<", "the end");
    } else if (r != platform::NetResult::WouldBlock) {
        note(s, h, "<", platform::error_text(*error));
    }
    return r;
}

platform::NetResult datagram_send(CheckState& s, platform::Handle h, const void* bytes, size_t count,
                                  const platform::Endpoint& to, int* error) {
    platform::NetResult r = platform::datagram_send(h, bytes, count, to, error);
    if (s.log != nullptr && r == platform::NetResult::Done) {
        line(s, h, ">", static_cast<const uint8_t*>(bytes), count, to.family != 0 ? &to : nullptr);
    }
    return r;
}

platform::NetResult datagram_receive(CheckState& s, platform::Handle h, void* buffer, size_t max, size_t* moved,
                                     platform::Endpoint* from, int* error) {
    platform::NetResult r = platform::datagram_receive(h, buffer, max, moved, from, error);
    if (s.log == nullptr) return r;
    if (r == platform::NetResult::Done) {
        line(s, h, "<", static_cast<const uint8_t*>(buffer), *moved, from);
    } else if (r == platform::NetResult::Refused) {
        note(s, h, "<", "port unreachable");
    }
    return r;
}

platform::NetResult send_file_bytes(CheckState& s, platform::Handle h, int file, uint64_t offset, size_t count,
                                    size_t* moved, int* error) {
    platform::NetResult r = platform::send_file_bytes(h, file, offset, count, moved, error);
    if (s.log != nullptr && r == platform::NetResult::Done) {
        char what[64];
        std::snprintf(what, sizeof what, "%zu bytes of the pattern file, by the kernel", *moved);
        note(s, h, ">", what);
    }
    return r;
}

platform::NetResult discard_received(CheckState& s, platform::Handle h, size_t max, size_t* moved, int* error) {
    platform::NetResult r = platform::discard_received(s.discard, h, max, moved, error);
    if (s.log == nullptr) return r;
    if (r == platform::NetResult::Done) {
        char what[64];
        std::snprintf(what, sizeof what, "%zu bytes, dropped by the kernel", *moved);
        note(s, h, "<", what);
    } else if (r == platform::NetResult::Closed) {
        note(s, h, "<", "the end");
    }
    return r;
}

}  // namespace logged
}  // namespace check
