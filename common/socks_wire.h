// The SOCKS v5 messages of RFC 1928 and RFC 1929, built and read over byte
// buffers for the kit's own tools: nothing here touches a socket, so the
// readers can be fuzzed as they are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace socks_wire {

constexpr uint8_t kVersion = 5;
constexpr uint8_t kNoAuthentication = 0, kMethodUserPassword = 2, kMethodPrivate = 0x80, kMethodRefused = 0xFF;
constexpr uint8_t kUserPasswordVersion = 1;
constexpr uint8_t kCommandConnect = 1, kCommandBind = 2, kCommandUdpAssociate = 3;
constexpr uint8_t kAtypIpv4 = 1, kAtypName = 3, kAtypIpv6 = 4;
constexpr uint8_t kRepSucceeded = 0, kRepGeneralFailure = 1, kRepNotAllowed = 2, kRepNetworkUnreachable = 3,
                  kRepHostUnreachable = 4, kRepConnectionRefused = 5, kRepTtlExpired = 6, kRepCommandNotSupported = 7,
                  kRepAddressTypeNotSupported = 8;
// The longest request: VER CMD RSV ATYP, a name of 255 with its length, PORT.
constexpr size_t kMaxRequest = 4 + 1 + 255 + 2;
constexpr size_t kMaxReply = kMaxRequest;
// The longest sub-negotiation: VER, a name of 255 and a password of 255 with their lengths.
constexpr size_t kMaxUserPassword = 3 + 255 + 255;
constexpr size_t kUdpHeaderMax = 4 + 1 + 255 + 2;

// An address as SOCKS carries it.
struct SocksAddress {
    uint8_t type = 0;    // ATYP
    uint8_t length = 0;  // of `bytes`: 4, 16, or the name's length
    uint8_t bytes[255] = {};
    uint16_t port = 0;  // host order
};

// How far the bytes that came so far go.
enum class Parse {
    NeedMore,     // `size` bytes in all are needed first
    Complete,     // the message is the first `size` bytes
    BadVersion,   // its first byte is not the version it must carry
    BadAddress,   // an address type that RFC 1928 does not define
    BadReserved,  // a reserved byte that is not 0
};
struct Scan {
    Parse parse;
    size_t size;
};

// The server's method selection: VER METHOD.
Scan scan_method_reply(const uint8_t* data, size_t size, uint8_t* method);
// The sub-negotiation's answer: VER STATUS; `version` is the VER expected.
Scan scan_auth_reply(const uint8_t* data, size_t size, uint8_t version, uint8_t* status);

struct Reply {
    uint8_t rep = 0;
    SocksAddress bound;
};
// A reply to a request: VER REP RSV ATYP BND.ADDR BND.PORT.
Scan scan_reply(const uint8_t* data, size_t size, Reply* reply);

struct UdpHeader {
    uint8_t frag = 0;
    SocksAddress address;
    size_t data_offset = 0;  // where the datagram's data begins
};
// A datagram of the relay: RSV RSV FRAG ATYP DST.ADDR DST.PORT DATA. A whole
// datagram: NeedMore means it is cut short.
Scan scan_udp_header(const uint8_t* data, size_t size, UdpHeader* header);

// Builders: the length written, 0 when it does not fit `max` or a field its byte.
size_t build_greeting(const uint8_t* methods, size_t count, uint8_t* out, size_t max);
size_t build_user_password(uint8_t version, const char* user, const char* password, uint8_t* out, size_t max);
size_t build_request(uint8_t command, const SocksAddress& destination, uint8_t* out, size_t max);
size_t build_udp_header(uint8_t frag, const SocksAddress& destination, uint8_t* out, size_t max);

// Bytes as "05 ff 00", at most `shown` of them, then "... (N bytes)".
void hex_text(const uint8_t* data, size_t size, size_t shown, char* out, size_t max);
// "192.0.2.1:80", "[2001:db8::1]:80" or "name:80", with a name's unprintable
// bytes as \xNN.
void socks_address_text(const SocksAddress& a, char* out, size_t max);
// RFC 1928's name for a REP code.
const char* rep_name(uint8_t rep);

}  // namespace socks_wire
