// Readiness of many handles at once (epoll), for programs that keep
// thousands of connections in flight on one thread, and the socket calls
// such a program makes without ever blocking.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/endpoint.h"

namespace platform {

struct Event {
    uint64_t tag = 0;  // what the handle was watched with
    bool readable = false;
    bool writable = false;
    bool hangup = false;  // the peer is gone or the handle has an error
};

// -1 when the service cannot be had.
Handle events_open();
// Watches `h` (again) for the wishes given, edge-free (level-triggered).
bool events_watch(Handle poller, Handle h, bool want_read, bool want_write, uint64_t tag);
// The same for a handle not watched yet: one call fewer.
bool events_add(Handle poller, Handle h, bool want_read, bool want_write, uint64_t tag);
void events_forget(Handle poller, Handle h);
// The count of events written, 0 on time-out or interruption, -1 on failure.
int events_wait(Handle poller, Event* events, int max, int timeout_ms);

// Why a call failed, where the cause is this machine and not the peer.
enum class LocalLimit { None, Descriptors, Ports, Memory };
LocalLimit local_limit_of(int error);

// A TCP connection begun without waiting: Done or WouldBlock (in progress)
// with the handle, else -1 with the result and error. A `source` with a
// family binds that address, its port chosen only at connect, so that many
// destinations share the source's ports.
Handle stream_connect_begin(const Endpoint& to, const Endpoint& source, NetResult* result, int* error);
// Once the handle is writable: how the connect ended.
NetResult stream_connect_end(Handle h, int* error);
// A listener of which several, on the same address and port, share the
// incoming connections (SO_REUSEPORT); port 0 the first time.
Handle stream_listen_shared(const Endpoint& at, int backlog, int* error);
Handle datagram_open_shared(const Endpoint& at, int* error);
// Ends the connection with a reset instead of a close.
void close_with_reset(Handle h);

// Processor time the calling thread has spent, in microseconds.
int64_t thread_cpu_microseconds();
// The processors this process may run on.
int processor_count();
// The most memory the process has held at once (its peak resident set), in KiB.
long peak_resident_kib();

}  // namespace platform
