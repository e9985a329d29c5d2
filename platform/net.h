// Sockets of the IPv4 stack. An address is passed as its four bytes in
// network order; a port as a number, in host order (as endpoint.h does).
#pragma once

#include <cstdint>

#include "platform/socket.h"

namespace platform {

// The error number of the last failed socket call (the stack's errno).
int net_errno();

uint16_t to_network16(uint16_t host);
uint16_t to_host16(uint16_t network);

// inet_addr: all ones when the text is no dotted address.
uint32_t inet_address(const char* text);
// inet_ntoa: the dotted text, in a buffer that the next call overwrites.
const char* dotted(uint32_t address);

// gethostbyname: the first IPv4 address of the name. On failure `error` gets
// the stack's error number and `resolver_error` the resolver's (h_errno).
bool resolve_host(const char* name, uint32_t* address, int* error, int* resolver_error);

// The host identifier: the source address that the kernel would use to reach
// `toward`; all ones when there is none (for example `toward` is 0).
uint32_t host_identifier(uint32_t toward);
// The IPv4 addresses of the interfaces, in the order listed; the count.
int interface_addresses(uint32_t* addresses, int max);

Socket tcp_socket();                                          // kNoSocket on failure
int connect_ipv4(Socket s, uint32_t address, uint16_t port);  // 0, or -1
int bind_any(Socket s);                                       // any address, port of the stack's choice
int bind_address(Socket s, uint32_t address);                 // that address, port of the stack's choice
int peer_name(Socket s, uint32_t* address, uint16_t* port);   // getpeername
int local_name(Socket s, uint32_t* address, uint16_t* port);  // getsockname
int listen_socket(Socket s, int backlog);
Socket accept_connection(Socket s, uint32_t* peer_address = nullptr);  // kNoSocket on failure

// One send / one receive. A broken connection is a failed send, never a signal.
long send_bytes(Socket s, const void* bytes, unsigned long count);
long recv_bytes(Socket s, void* buffer, unsigned long max);
// What recv_bytes returns when the socket's receive time-out passed first,
// and send_bytes when its send time-out did.
constexpr long kReceiveTimedOut = -2;
constexpr long kSendTimedOut = -2;
// Every later receive on the socket waits at most `seconds` (0: no limit);
// a bulk reader then needs no readiness wait per block.
int set_receive_timeout(Socket s, int seconds);
int set_send_timeout(Socket s, int seconds);
// Looks at what the next receive would deliver, and leaves it there.
long peek_bytes(Socket s, void* buffer, unsigned long max);
int shutdown_sending(Socket s);
// Closes with a reset (SO_LINGER 0): the peer sees a failure, not an end.
int reset_connection(Socket s);
int close_socket(Socket s);

// Waits until one of the sockets is readable: the count of readable ones,
// 0 on time-out, -1 on failure; readable[i] tells which.
int wait_readable(const Socket* sockets, int count, int timeout_seconds, bool* readable);

}  // namespace platform
