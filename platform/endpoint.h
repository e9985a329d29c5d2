// TCP and UDP sockets of both stacks (IPv4 and IPv6), and name look-ups.
// Addresses are bytes in network order; ports are in host order (as net.h
// does).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket.h"

namespace platform {

struct Endpoint {
    uint8_t family = 0;  // 4 or 6; 0 when there is none
    uint8_t address[16] = {};
    uint16_t port = 0;
};

bool same_address(const Endpoint& a, const Endpoint& b);
bool is_loopback(const Endpoint& e);
bool is_unspecified(const Endpoint& e);

// A numeric address, dotted IPv4 or IPv6 (without brackets).
bool parse_numeric_address(const char* text, Endpoint* out);
// "192.0.2.1" or "2001:db8::1", cut to `size` with its zero.
void address_text(const Endpoint& e, char* buffer, size_t size);
// "192.0.2.1:80" or "[2001:db8::1]:80".
void endpoint_text(const Endpoint& e, char* buffer, size_t size);

// The addresses a name stands for (getaddrinfo, TCP): the count, at most `max`;
// 0 when it does not resolve, with the resolver's reason in `reason`.
int resolve_name(const char* name, Endpoint* out, int max, char* reason, size_t reason_size);

// The source address that the kernel uses toward `toward`.
bool route_source(const Endpoint& toward, Endpoint* source);

// Whether the address is one of this machine's.
bool address_is_local(const Endpoint& e);

using Handle = Socket;  // kNoSocket, or any negative number, is none

enum class NetResult { Done, WouldBlock, Refused, Closed, TimedOut, Failed };

// A non-blocking TCP connection from `source` (port and, when it has no family,
// address of the stack's choice), finished within timeout_ms.
Handle stream_connect(const Endpoint& to, const Endpoint& source, int timeout_ms, NetResult* result, int* error);
// A non-blocking listener; an IPv6 one takes IPv6 only.
Handle stream_listen(const Endpoint& at, int backlog, int* error);
Handle stream_accept(Handle listener, Endpoint* peer);
// A bound TCP socket that does not listen: its port refuses connections.
Handle stream_bound(const Endpoint& at, int* error);

// Non-blocking; the count in *moved.
NetResult stream_send(Handle h, const void* bytes, size_t count, size_t* moved, int* error);
NetResult stream_receive(Handle h, void* buffer, size_t max, size_t* moved, int* error);
int stream_shutdown_sending(Handle h);

Handle datagram_open(const Endpoint& at, int* error);
NetResult datagram_send(Handle h, const void* bytes, size_t count, const Endpoint& to, int* error);
// Also reports a port-unreachable error from an earlier send, as Refused.
NetResult datagram_receive(Handle h, void* buffer, size_t max, size_t* moved, Endpoint* from, int* error);
// A datagram socket that only talks to `to`; its sends see a closed port as Refused.
Handle datagram_connected(const Endpoint& to, int* error);

bool local_endpoint(Handle h, Endpoint* out);
void close_handle(Handle h);

// The system's text for an error number from the calls above.
const char* error_text(int error);
// Whether the error says that another socket holds the address and port.
bool address_in_use(int error);

}  // namespace platform
