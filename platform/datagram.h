// Raw ICMP and UDP sockets of the IPv4 stack; addresses and ports as net.h
// passes them.
#pragma once

#include <cstdint>

#include "platform/net.h"

namespace platform {

// getprotobyname: the protocol's number, or -1 when it is unknown.
int protocol_number(const char* name);

// kNoSocket on failure; net_errno() tells why.
Socket raw_socket(int protocol);
Socket udp_socket();

// The socket option bits of the ping client's command line.
constexpr uint32_t kOptionDebug = 0x0001;      // SO_DEBUG
constexpr uint32_t kOptionDontRoute = 0x0010;  // SO_DONTROUTE
// Sets one of them to 1: 0, or -1.
int set_socket_flag(Socket s, uint32_t option);

// sendto / recvfrom of one datagram; the count, or -1.
long send_datagram(Socket s, const void* bytes, unsigned long count, uint32_t address, uint16_t port);
long receive_datagram(Socket s, void* buffer, unsigned long max, uint32_t* address, uint16_t* port);

// Writes "label: reason\n" for the error number on standard error, as perror does.
void error_report(const char* label, int error);

}  // namespace platform
