/*
 * Sets up the relay route for the echo datagrams in two separately callable parts, both working on
 * the shared `ping` state. Negotiation talks to the SOCKS server over a stream socket and leaves
 * the relay's address in `ping.destination_address`; the other part puts a bound datagram socket
 * in `ping.socket`. Negotiation must come first, because it overwrites `ping.socket` and closes
 * its own stream before returning true.
 */
#include "ping/association.h"

#include <cstdio>
#include <cstring>

#include "common/socks.h"
#include "ping/ping_state.h"
#include "ping/startup.h"
#include "ping/texts.h"
#include "platform/datagram.h"
#include "platform/net.h"

namespace {

// Ends the negotiation: the message, the stream socket closed.
bool refuse(const char* message, int* status) {
    std::printf("%s", message);
    platform::close_socket(ping.socket);
    ping.socket = 0;
    *status = kStatusSocksRefused;
    return false;
}

bool negotiate(int* status) {
    ask_socks_credentials(ping.socks, ping.console);
    ping.socket = 0;
    switch (socks_open(ping.socks, &ping.socket)) {
    case SocksOpen::Open: break;
    case SocksOpen::NoSocket:
        report_socket_failure();
        *status = kStatusNoSocket;
        return false;
    case SocksOpen::Unreachable: *status = kStatusSocksUnreachable; return false;
    case SocksOpen::Refused: *status = kStatusSocksRefused; return false;
    }

    std::printf("%s", kSendingAssociate);
    // Swapped in place, so the field holds network order from here on and the relayed request
    // header can copy its bytes raw. Running this twice would swap it back on a little-endian
    // host.
    ping.relay_destination_port = platform::to_network16(static_cast<uint16_t>(ping.relay_destination_port));
    // Bounded: a server that takes the request and never answers must not
    // hold the run for ever.
    SocksResult result =
        socks_request(ping.socks, ping.socket, kSocksUdpAssociate, ping.destination_ipv4, ping.destination_text,
                      static_cast<uint16_t>(ping.relay_destination_port), kAssociateWaitSeconds);
    // These two outcomes are handled before the "receiving" line, since they leave no reply whose
    // length could be printed.
    if (result == SocksResult::Unsendable) return refuse(kSocksNameTooLong, status);
    if (result == SocksResult::TimedOut) return refuse(kNoAssociateReply, status);
    std::printf(kAssociateReceiving, static_cast<int>(ping.socks.message_length));
    const uint8_t* reply = ping.socks.message;
    const long length = ping.socks.message_length;
    if (result == SocksResult::InvalidAnswer) return refuse(kAssociateInvalid, status);
    if (result == SocksResult::NegativeAnswer) return refuse(kAssociateNegative, status);
    // The relay's address is read only from bytes that came: a shorter reply is invalid.
    if (length < 4) return refuse(kAssociateInvalid, status);
    // Type 1 means IPv4: address in bytes 4 to 7, port in 8 and 9, hence the ten-byte minimum
    // below. Testing the type first lets a short reply of another type get the more exact message.
    if (reply[3] != 1) return refuse(kAssociateNotIpv4, status);
    if (length < 10) return refuse(kAssociateInvalid, status);
    std::memcpy(&ping.relay_address, reply + 4, 4);
    std::memcpy(&ping.relay_port, reply + 8, 2);
    // 0.0.0.0 stands for the SOCKS server's own address (RFC 1928 practice).
    if (ping.relay_address == 0) ping.relay_address = ping.socks.server_address;
    platform::close_socket(ping.socket);
    ping.socket = 0;
    // Both fields are still in network order. `take_datagram` later accepts datagrams from this
    // address and port only.
    ping.destination_address = ipv4_record(ping.relay_address, ping.relay_port);
    return true;
}

bool open_datagram_socket(int* status) {
    ping.socket = platform::udp_socket();
    if (ping.socket < 0) {
        report_socket_failure();
        *status = kStatusNoSocket;
        return false;
    }
    // A failed bind is reported but does not end the run.
    if (platform::bind_any(ping.socket) != 0) {
        std::printf(kAssociateBindFailure, platform::net_errno());
    }
    return true;
}

}  // namespace

bool open_udp_association(AssociationPart part, int* status) {
    return part == AssociationPart::Negotiation ? negotiate(status) : open_datagram_socket(status);
}
