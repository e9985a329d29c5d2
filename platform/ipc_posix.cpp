// Named queues and shared memory over POSIX message queues and POSIX shm.
#include "platform/ipc.h"

#include <fcntl.h>
#include <mqueue.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

constexpr const char kQueuePrefix[] = "\\QUEUES\\";
constexpr const char kSharedPrefix[] = "\\SHAREMEM\\";
constexpr mode_t kOwnerOnly = 0600;

// Checks and maps a name for one given prefix, so a queue call refuses a shared memory name and
// the other way round. After a refusal the output may be partly written and must not be used.
uint32_t map_with_prefix(const char* name, const char* prefix, char* out, size_t out_size) {
    if (name == nullptr || out == nullptr || out_size < 2) return kIpcInvalidName;
    size_t prefix_length = std::strlen(prefix);
    if (std::strncmp(name, prefix, prefix_length) != 0) return kIpcInvalidName;
    const char* rest = name + prefix_length;
    size_t rest_length = std::strlen(rest);
    // The 2 extra bytes are the leading slash and the zero: "ZELKD" needs 7, and 254 characters
    // just fill the 256 of kIpcNameSize.
    if (rest_length == 0 || rest_length + 2 > out_size || rest_length + 2 > kIpcNameSize) return kIpcInvalidName;
    if (std::strcmp(rest, ".") == 0 || std::strcmp(rest, "..") == 0) return kIpcInvalidName;
    out[0] = '/';
    for (size_t i = 0; i < rest_length; ++i) {
        if (rest[i] == '/') return kIpcInvalidName;
        out[i + 1] = rest[i] == '\\' ? '.' : rest[i];
    }
    out[rest_length + 1] = '\0';
    return kIpcOk;
}

// The queue codes the callers' messages are written for; anything else is errno.
uint32_t queue_code(int error) {
    // EAGAIN is what a non-blocking send gets from a full queue, so it joins the codes for
    // exhausted resources.
    switch (error) {
    case ENOENT: return kIpcQueueNameNotExist;
    case EACCES:
    case EPERM: return kIpcQueueNoAccess;
    case EAGAIN:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOSPC: return kIpcQueueNoMemory;
    case EBADF: return kIpcQueueInvalidHandle;
    default: return static_cast<uint32_t>(error);
    }
}

void encode_element(const IpcQueueElement& element, char* bytes) {
    // Each field is copied to its fixed offset, so the message layout does not rest on the
    // struct's layout in memory.
    std::memcpy(bytes, &element.request, 4);
    std::memcpy(bytes + 4, &element.length, 4);
    std::memcpy(bytes + 8, &element.offset, 4);
}

void decode_element(const char* bytes, IpcQueueElement* element) {
    std::memcpy(&element->request, bytes, 4);
    std::memcpy(&element->length, bytes + 4, 4);
    std::memcpy(&element->offset, bytes + 8, 4);
}

// Maps an open object at its full size; the descriptor is closed either way.
uint32_t map_object(int fd, IpcShared* shared) {
    struct stat status;
    // An object just created but not yet given its size has size 0, and mmap refuses a zero
    // length.
    if (fstat(fd, &status) != 0 || status.st_size <= 0) {
        close(fd);
        return kIpcGenFailure;
    }
    size_t size = static_cast<size_t>(status.st_size);
    // MAP_SHARED makes writes visible to the other processes that map the object.
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid without the descriptor.
    close(fd);
    if (base == MAP_FAILED) return kIpcGenFailure;
    shared->base = static_cast<unsigned char*>(base);
    shared->size = size;
    return kIpcOk;
}

}  // namespace

uint32_t ipc_map_name(const char* name, char* out, size_t out_size) {
    // The length leaves out the prefix's terminating zero. A null name falls through to the queue
    // mapping, which refuses it.
    if (name != nullptr && std::strncmp(name, kSharedPrefix, sizeof kSharedPrefix - 1) == 0)
        return map_with_prefix(name, kSharedPrefix, out, out_size);
    return map_with_prefix(name, kQueuePrefix, out, out_size);
}

uint32_t ipc_queue_open(const char* name, IpcQueue* queue) {
    *queue = kIpcNoQueue;
    char posix_name[kIpcNameSize];
    uint32_t rc = map_with_prefix(name, kQueuePrefix, posix_name, sizeof posix_name);
    if (rc != kIpcOk) return rc;
    // Without O_CREAT a missing queue fails with ENOENT, and O_NONBLOCK makes a send to a full
    // queue return at once instead of waiting for the reader.
    mqd_t handle = mq_open(posix_name, O_WRONLY | O_NONBLOCK);
    if (handle == static_cast<mqd_t>(-1)) return queue_code(errno);
    *queue = static_cast<IpcQueue>(handle);
    return kIpcOk;
}

uint32_t ipc_queue_write(IpcQueue queue, const IpcQueueElement& element, unsigned priority) {
    if (queue == kIpcNoQueue) return kIpcQueueInvalidHandle;
    char bytes[kIpcElementSize];
    encode_element(element, bytes);
    if (mq_send(static_cast<mqd_t>(queue), bytes, sizeof bytes, priority) != 0) return queue_code(errno);
    return kIpcOk;
}

uint32_t ipc_queue_close(IpcQueue queue) {
    if (queue == kIpcNoQueue) return kIpcQueueInvalidHandle;
    if (mq_close(static_cast<mqd_t>(queue)) != 0) return queue_code(errno);
    return kIpcOk;
}

uint32_t ipc_shared_open(const char* name, IpcShared* shared) {
    *shared = IpcShared{};
    char posix_name[kIpcNameSize];
    uint32_t rc = map_with_prefix(name, kSharedPrefix, posix_name, sizeof posix_name);
    if (rc != kIpcOk) return rc;
    int fd = shm_open(posix_name, O_RDWR, 0);
    if (fd < 0) return errno == ENOENT ? kIpcNoSuchObject : static_cast<uint32_t>(errno);
    return map_object(fd, shared);
}

uint32_t ipc_shared_close(IpcShared* shared) {
    // Closing clears the struct, so a second close ends here with success and does not unmap the
    // range again.
    if (shared->base == nullptr) return kIpcOk;
    int result = munmap(shared->base, shared->size);
    *shared = IpcShared{};
    return result == 0 ? kIpcOk : static_cast<uint32_t>(errno);
}

uint32_t ipc_queue_create(const char* name, unsigned capacity, IpcQueue* queue) {
    *queue = kIpcNoQueue;
    char posix_name[kIpcNameSize];
    uint32_t rc = map_with_prefix(name, kQueuePrefix, posix_name, sizeof posix_name);
    if (rc != kIpcOk) return rc;
    struct mq_attr attributes;
    std::memset(&attributes, 0, sizeof attributes);
    // The system limits this value; a capacity of 0 or above the limit makes mq_open fail, and its
    // errno is passed through queue_code.
    attributes.mq_maxmsg = capacity;
    attributes.mq_msgsize = kIpcElementSize;
    mq_unlink(posix_name);  // a leftover of an earlier run may have other attributes
    // O_EXCL makes the call fail if another process creates the name after the unlink, so a queue
    // with foreign attributes is never taken over.
    mqd_t handle = mq_open(posix_name, O_RDONLY | O_CREAT | O_EXCL, kOwnerOnly, &attributes);
    if (handle == static_cast<mqd_t>(-1)) return queue_code(errno);
    *queue = static_cast<IpcQueue>(handle);
    return kIpcOk;
}

uint32_t ipc_queue_read(IpcQueue queue, int timeout_ms, IpcQueueElement* element, unsigned* priority) {
    if (queue == kIpcNoQueue) return kIpcQueueInvalidHandle;
    struct mq_attr attributes;
    if (mq_getattr(static_cast<mqd_t>(queue), &attributes) != 0) return queue_code(errno);
    // The receive buffer must hold the queue's largest message.
    char bytes[1024];
    // Checked before receiving, so the message stays on the queue.
    if (attributes.mq_msgsize > static_cast<long>(sizeof bytes)) return kIpcInvalidElement;
    if (timeout_ms < 0) timeout_ms = 0;
    struct timespec deadline;
    // mq_timedreceive takes an absolute time on the real-time clock, not a duration.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    // The nanoseconds must stay below one second. From 10.7 s with a time-out of 2500 ms the sums
    // are 12 s and 1200000000 ns, carried over to 13 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    unsigned message_priority = 0;
    // With a time-out of 0 the deadline has passed by now, yet a message already waiting is still
    // taken.
    ssize_t received = mq_timedreceive(static_cast<mqd_t>(queue), bytes, static_cast<size_t>(attributes.mq_msgsize),
                                       &message_priority, &deadline);
    if (received < 0) {
        if (errno == ETIMEDOUT || errno == EAGAIN) return kIpcTimeout;
        return queue_code(errno);
    }
    // A message of the wrong size is already off the queue by now and is dropped; the caller's
    // element stays unchanged.
    if (static_cast<size_t>(received) != kIpcElementSize) return kIpcInvalidElement;
    decode_element(bytes, element);
    if (priority != nullptr) *priority = message_priority;
    return kIpcOk;
}

uint32_t ipc_queue_remove(const char* name) {
    char posix_name[kIpcNameSize];
    uint32_t rc = map_with_prefix(name, kQueuePrefix, posix_name, sizeof posix_name);
    if (rc != kIpcOk) return rc;
    // Only the name goes at once; the queue itself lasts until the last process that has it open
    // closes it.
    if (mq_unlink(posix_name) != 0) return queue_code(errno);
    return kIpcOk;
}

uint32_t ipc_shared_create(const char* name, size_t size, IpcShared* shared) {
    *shared = IpcShared{};
    char posix_name[kIpcNameSize];
    uint32_t rc = map_with_prefix(name, kSharedPrefix, posix_name, sizeof posix_name);
    if (rc != kIpcOk) return rc;
    // Refused before the unlink, so an existing object of that name survives a bad size.
    if (size == 0) return kIpcGenFailure;
    shm_unlink(posix_name);  // a leftover may belong to someone else or have another size
    // The new object starts empty, and ftruncate then extends it with zero bytes. Processes that
    // still map the old object keep their own memory and do not see this one.
    int fd = shm_open(posix_name, O_RDWR | O_CREAT | O_EXCL, kOwnerOnly);
    if (fd < 0) return static_cast<uint32_t>(errno);
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        uint32_t error = static_cast<uint32_t>(errno);
        close(fd);
        // Otherwise an object without its size would stay behind under the name.
        shm_unlink(posix_name);
        return error;
    }
    return map_object(fd, shared);
}

uint32_t ipc_shared_remove(const char* name) {
    char posix_name[kIpcNameSize];
    uint32_t rc = map_with_prefix(name, kSharedPrefix, posix_name, sizeof posix_name);
    if (rc != kIpcOk) return rc;
    // Existing mappings stay usable; the memory is freed once the last of them is gone.
    if (shm_unlink(posix_name) != 0) return errno == ENOENT ? kIpcNoSuchObject : static_cast<uint32_t>(errno);
    return kIpcOk;
}
