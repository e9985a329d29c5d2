// quorlin: hands one control request to the running zelkd. The request text
// goes into the server's named shared memory; one queue element points at it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/standard_options.h"
#include "control/statuses.h"
#include "control/texts.h"
#include "platform/ipc.h"
#include "platform/process.h"

namespace {

constexpr char kQueueName[] = "\\QUEUES\\ZELKD";
constexpr char kSharedName[] = "\\SHAREMEM\\ZELKD\\CONFIG.DAT";
constexpr size_t kFirstArgumentSize = 32;
constexpr size_t kSecondArgumentSize = 256;
constexpr size_t kRequestTextSize = 32;
constexpr uint32_t kTextOffset = 0;

void show_usage() {
    for (const char* line : kUsageLines) std::printf("%s", line);
}

bool asks_for_usage(const char* argument) { return argument[0] == '?' || (argument[0] == '-' && argument[1] == '?'); }

// Copies text into a field of `size` bytes; false (and an empty field) when it
// does not fit with its zero.
bool copy_field(char* field, size_t size, const char* text) {
    size_t length = std::strlen(text);
    if (length >= size) {
        field[0] = '\0';
        return false;
    }
    std::memcpy(field, text, length + 1);
    return true;
}

// The request text is the first argument, a blank and the second argument.
bool compose_request(char* request, size_t size, const char* first, const char* second) {
    int length = std::snprintf(request, size, "%s %s", first, second);
    return length >= 0 && static_cast<size_t>(length) < size;
}

bool open_server_queue(IpcQueue* queue) {
    uint32_t rc = ipc_queue_open(kQueueName, queue);
    switch (rc) {
    case kIpcOk: return true;
    case kIpcQueueNoMemory: std::printf(kOpenQueueNoMemory, rc); break;
    case kIpcQueueNoAccess: std::printf(kOpenQueueNoAccess, rc); break;
    case kIpcQueueNameNotExist: std::printf("%s", kQueueMissing); break;
    default: std::printf(kOpenQueueOther, rc); break;
    }
    return false;
}

bool open_request_memory(IpcShared* shared) {
    uint32_t rc = ipc_shared_open(kSharedName, shared);
    if (rc == kIpcOk) return true;
    if (rc == kIpcGenFailure)
        std::printf(kSharedGeneralFailure, rc);
    else
        std::printf(kSharedOther, rc);
    return false;
}

// Writes the text with its zero at the start of the segment, whose size the
// server chose.
bool place_request(const IpcShared& shared, const char* request, uint32_t* length) {
    size_t text_length = std::strlen(request);
    if (kTextOffset + text_length + 1 > shared.size) {
        std::printf(kRequestDoesNotFit, kTextOffset + text_length + 1, shared.size);
        return false;
    }
    std::memcpy(shared.base + kTextOffset, request, text_length + 1);
    *length = static_cast<uint32_t>(text_length);
    return true;
}

bool post_request(IpcQueue queue, uint32_t length) {
    IpcQueueElement element;
    element.request = kIpcControlRequest;
    element.length = length;
    element.offset = kTextOffset;
    uint32_t rc = ipc_queue_write(queue, element, 0);
    switch (rc) {
    case kIpcOk: return true;
    case kIpcQueueNoMemory: std::printf(kWriteQueueNoMemory, rc); break;
    case kIpcQueueInvalidHandle: std::printf(kWriteQueueInvalidHandle, rc); break;
    default: std::printf(kWriteQueueOther, rc); break;
    }
    return false;
}

bool close_server_queue(IpcQueue queue) {
    uint32_t rc = ipc_queue_close(queue);
    if (rc == kIpcOk) return true;
    if (rc == kIpcQueueInvalidHandle)
        std::printf(kCloseQueueInvalidHandle, rc);
    else
        std::printf(kCloseQueueOther, rc);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    platform::open_missing_standard_handles();
    switch (standard_option(argc, argv)) {
    case StandardOption::Help: show_usage(); return kStatusPosted;
    case StandardOption::Version: print_version("quorlin"); return kStatusPosted;
    case StandardOption::None: break;
    }
    if (argc < 2) {
        show_usage();
        return kStatusPosted;
    }
    const char* second_argument = argc > 2 ? argv[2] : "";
    // The text is built in 32 bytes and the second argument may hold 255
    // characters: a longer request is refused rather than cut.
    size_t request_length = std::strlen(argv[1]) + 1 + std::strlen(second_argument);
    char first[kFirstArgumentSize];
    char second[kSecondArgumentSize];
    bool fits = copy_field(first, sizeof first, argv[1]);
    fits = copy_field(second, sizeof second, second_argument) && fits;
    if (argc == 2 && asks_for_usage(argv[1])) {
        show_usage();
        return kStatusPosted;
    }
    char request[kRequestTextSize];
    if (!fits || !compose_request(request, sizeof request, first, second)) {
        std::printf(kRequestTooLong, request_length, kRequestTextSize - 1);
        return kStatusFailed;
    }

    IpcQueue queue = kIpcNoQueue;
    if (!open_server_queue(&queue)) return kStatusFailed;
    // On the failures from here on the end of the process releases the queue
    // handle and the mapping.
    IpcShared shared;
    if (!open_request_memory(&shared)) return kStatusFailed;
    uint32_t length = 0;
    if (!place_request(shared, request, &length)) return kStatusFailed;
    if (!post_request(queue, length)) return kStatusFailed;
    if (!close_server_queue(queue)) return kStatusFailed;
    return kStatusPosted;
}
