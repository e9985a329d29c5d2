// Named queues and named shared memory, over POSIX message queues and POSIX
// shared memory.
//
// Names. The programs use the OS/2 style names; the layer maps them:
//   "\QUEUES\X"       is the POSIX message queue "/X"
//   "\SHAREMEM\X\Y"   is the POSIX shared memory object "/X.Y"
// The prefix is matched exactly; every further backslash becomes a dot, so
// "\QUEUES\ZELKD" is "/ZELKD" and "\SHAREMEM\ZELKD\CONFIG.DAT" is
// "/ZELKD.CONFIG.DAT" (on Linux: /dev/shm/ZELKD.CONFIG.DAT). A name with
// another prefix, a rest that is empty, "." or "..", holds a '/' or is longer
// than 254 bytes is refused with kIpcInvalidName.
//
// Queue element. Every message on a queue is one element of exactly
// kIpcElementSize (12) bytes, three unsigned 32-bit fields in host byte order:
//   bytes 0-3   request   1 for a control request
//   bytes 4-7   length    characters of the text, without its terminating zero
//   bytes 8-11  offset    where the text lies in the shared memory (0); an
//                         offset, because addresses differ between processes
// The element's priority is the message's POSIX priority (0). A reader must
// check length and offset against the size of its own segment before it
// touches the text.
//
// Return codes: 0 on success, else one of the codes below, else the system's
// errno value (the codes 335, 339 and 342 lie above every errno value).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kIpcOk = 0;
constexpr uint32_t kIpcNoSuchObject = 2;     // no shared memory of that name
constexpr uint32_t kIpcGenFailure = 31;      // the object exists but cannot be mapped
constexpr uint32_t kIpcInvalidName = 335;    // a name the mapping above refuses
constexpr uint32_t kIpcQueueNoMemory = 334;  // a full queue, too many queues, no memory
constexpr uint32_t kIpcQueueInvalidHandle = 337;
constexpr uint32_t kIpcQueueNoAccess = 341;
constexpr uint32_t kIpcQueueNameNotExist = 343;
constexpr uint32_t kIpcInvalidElement = 339;  // a message that is not one element
constexpr uint32_t kIpcTimeout = 342;         // nothing arrived within the time-out

constexpr uint32_t kIpcControlRequest = 1;
constexpr size_t kIpcElementSize = 12;
constexpr size_t kIpcNameSize = 256;  // a mapped name with its zero

struct IpcQueueElement {
    uint32_t request = 0;
    uint32_t length = 0;
    uint32_t offset = 0;
};

// A queue handle; kIpcNoQueue when there is none.
using IpcQueue = int;
constexpr IpcQueue kIpcNoQueue = -1;

// A mapped shared memory object; base is null when there is none.
struct IpcShared {
    unsigned char* base = nullptr;
    size_t size = 0;
};

// Writes the POSIX name of an OS/2 style queue or shared memory name.
uint32_t ipc_map_name(const char* name, char* out, size_t out_size);

// Client side.
// Opens an existing queue for writing, non-blocking; never creates one.
uint32_t ipc_queue_open(const char* name, IpcQueue* queue);
// Posts one element; a full queue gives kIpcQueueNoMemory at once.
uint32_t ipc_queue_write(IpcQueue queue, const IpcQueueElement& element, unsigned priority);
uint32_t ipc_queue_close(IpcQueue queue);
// Maps an existing object for reading and writing at its full size: no such
// object gives kIpcNoSuchObject, an empty or unmappable one kIpcGenFailure.
uint32_t ipc_shared_open(const char* name, IpcShared* shared);
uint32_t ipc_shared_close(IpcShared* shared);

// Server side. The objects are made for their owner only (mode 0600); a
// leftover queue or object of the same name is replaced.
// Creates a queue for reading that holds up to `capacity` elements.
uint32_t ipc_queue_create(const char* name, unsigned capacity, IpcQueue* queue);
// Takes the next element; waits at most timeout_ms, else kIpcTimeout.
uint32_t ipc_queue_read(IpcQueue queue, int timeout_ms, IpcQueueElement* element, unsigned* priority);
uint32_t ipc_queue_remove(const char* name);
// Creates the object with `size` zero bytes and maps it.
uint32_t ipc_shared_create(const char* name, size_t size, IpcShared* shared);
uint32_t ipc_shared_remove(const char* name);
