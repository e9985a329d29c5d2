// ICMP echo requests and replies, direct and through the UDP relay.
#pragma once

#include <cstddef>
#include <cstdint>

// The Internet checksum (RFC 1071) of the bytes, as a number that goes into
// the checksum field most significant byte first (network order).
uint16_t internet_checksum(const uint8_t* bytes, size_t count);

// The display name of an ICMP type; "OUT-OF-RANGE" outside 0 to 16.
const char* icmp_type_name(int type);

// Hundredths of a second since midnight from hours, minutes, seconds and
// hundredths, one byte each (the first four bytes of a time stamp).
int32_t clock_value(const uint8_t* four);
// Milliseconds from a send time to a receive time (clock values), across midnight.
int64_t round_trip_time(int32_t receive, int32_t send);

void send_echo_request();
void send_relayed_echo_request();

// A datagram of the raw socket: its IP header first. The sender in network order.
void process_reply(const uint8_t* datagram, int length, uint32_t sender);
// A datagram of the relay: its 10-byte header first. The sender is not used.
void process_relayed_reply(const uint8_t* datagram, int length, uint32_t sender);

// What the loop received, to the routine of the mode. In SOCKS mode only a
// datagram from the relay's address and port is examined; both in network
// order, as the destination record holds them.
void take_datagram(const uint8_t* datagram, int length, uint32_t sender, uint16_t sender_port);
