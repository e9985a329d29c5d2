// quorlin: hands one control request to the running zelkd. The request text
// goes into the server's named shared memory; one queue element points at it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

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
    std::printf("%s", "quorlin requires a parameter:\n\n");
    std::printf("%s", " -c [zelkd.cfg] to change the socks server configuration\n");
    std::printf("%s", " -p [zelkd.pro] to restart zelkd from a profile in ETC \n");
    std::printf("%s", " -l             to reset the zelkd.log logging file  \n\n");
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
    case kIpcQueueNoMemory: std::printf("DosOpenQueue error: not enough memory (RC=%u)\n", rc); break;
    case kIpcQueueNoAccess: std::printf("DosOpenQueue error: no access to the queue (RC=%u)\n", rc); break;
    case kIpcQueueNameNotExist: std::printf("Queue does NOT exist or zelkd is NOT started \n"); break;
    default: std::printf("DosOpenQueue error: return code = %u\n", rc); break;
    }
    return false;
}

bool open_request_memory(IpcShared* shared) {
    uint32_t rc = ipc_shared_open(kSharedName, shared);
    if (rc == kIpcOk) return true;
    if (rc == kIpcGenFailure)
        std::printf("DosGetNamedSharedMem error: ERROR_GEN_FAILURE (RC=%u)\n", rc);
    else
        std::printf("DosGetNamedSharedMem error: return code = %u\n", rc);
    return false;
}

// Writes the text with its zero at the start of the segment, whose size the
// server chose.
bool place_request(const IpcShared& shared, const char* request, uint32_t* length) {
    size_t text_length = std::strlen(request);
    if (kTextOffset + text_length + 1 > shared.size) {
        std::printf("Request text does not fit the shared memory (needs %zu bytes, has %zu)\n",
                    kTextOffset + text_length + 1, shared.size);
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
    case kIpcQueueNoMemory: std::printf("DosWriteQueue error: not enough memory (RC=%u)\n", rc); break;
    case kIpcQueueInvalidHandle: std::printf("DosWriteQueue error: invalid handle (RC=%u)\n", rc); break;
    default: std::printf("DosWriteQueue error: return code = %u\n", rc); break;
    }
    return false;
}

bool close_server_queue(IpcQueue queue) {
    uint32_t rc = ipc_queue_close(queue);
    if (rc == kIpcOk) return true;
    if (rc == kIpcQueueInvalidHandle)
        std::printf("DosCloseQueue error: invalid handle (RC=%u)\n", rc);
    else
        std::printf("DosCloseQueue error: return code = %u\n", rc);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    platform::open_missing_standard_handles();
    if (argc < 2) {
        show_usage();
        return 0;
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
        return 0;
    }
    char request[kRequestTextSize];
    if (!fits || !compose_request(request, sizeof request, first, second)) {
        std::printf("Request text too long (%zu characters, at most %zu)\n", request_length, kRequestTextSize - 1);
        return 1;
    }

    IpcQueue queue = kIpcNoQueue;
    if (!open_server_queue(&queue)) return 1;
    // On the failures from here on the end of the process releases the queue
    // handle and the mapping.
    IpcShared shared;
    if (!open_request_memory(&shared)) return 1;
    uint32_t length = 0;
    if (!place_request(shared, request, &length)) return 1;
    if (!post_request(queue, length)) return 1;
    if (!close_server_queue(queue)) return 1;
    return 0;
}
