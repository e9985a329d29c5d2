// IPv4 addresses as the programs take them from the command line and hand
// them to the stack.
#pragma once

#include <cstddef>
#include <cstdint>

// An IPv4 socket address record: family 2, port and address in network order.
struct ServerAddressRecord {
    uint16_t family = 0;
    uint16_t port = 0;
    uint32_t address = 0;
    uint8_t zero[8] = {};
};

ServerAddressRecord ipv4_record(uint32_t address, uint16_t port);

// Whether the text holds only digits and dots: such a text is meant as an
// address, never as a host name to look up.
bool dotted_text(const char* text);

// Four decimal numbers 0-255 joined by three dots, as inet_pton reads them;
// the address in network order. False for any other text.
bool parse_ipv4_address(const char* text, uint32_t* address);

// "HOST:PORT" split at its first colon: the text before it into `host`, the
// port (decimal, 1 to 65535, host order) into `port`. Without a colon the
// whole text is the host and `port` is left as it is.
enum class PortSplit { NoPort, Port, Malformed };
PortSplit split_host_port(const char* text, char* host, size_t host_size, uint16_t* port);
