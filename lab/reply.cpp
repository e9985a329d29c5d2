/*
 * Sends the client its 10-byte replies and narrows a request's addresses to the allowed ones; when
 * keep_allowed returns false the refusal has already been sent, so the caller sends nothing more.
 */
#include "lab/reply.h"

#include <cstring>

#include "lab/log.h"

namespace lab {

bool send_reply(Session& s, uint8_t rep, in_addr address, uint16_t port, const char* what) {
    uint8_t reply[10] = {kSocksVersion, rep, 0, kIpv4};
    std::memcpy(reply + 4, &address, 4);
    std::memcpy(reply + 8, &port, 2);
    Io sent = write_all(s.client.get(), reply, sizeof reply, kStepTimeoutMs);
    sockaddr_in shown{};
    shown.sin_addr = address;
    shown.sin_port = port;
    log_line("[%lu] reply: REP %u (%s), %s%s", s.id, rep, what, endpoint_text(shown).c_str(),
             sent == Io::Done ? "" : ", could not be sent");
    return sent == Io::Done;
}

bool keep_allowed(Session& s, const Request& r, std::vector<in_addr>& addresses) {
    std::vector<in_addr> kept;
    for (const in_addr& address : addresses) {
        if (destination_allowed(address)) {
            kept.push_back(address);
        } else if (r.address_type == kName) {
            // Logged for names alone: a request by IPv4 address has just the one, which the
            // refusal below names.
            log_line("[%lu] %s: address %s not allowed", s.id, r.destination_text().c_str(),
                     address_text(address).c_str());
        }
    }
    addresses = kept;
    if (!addresses.empty()) {
        return true;
    }
    log_line("[%lu] %s %s refused: not loopback, not this host's, not in an --allow network", s.id,
             command_name(r.command), r.destination_text().c_str());
    send_reply(s, kNotAllowed, in_addr{}, 0, "destination not allowed");
    return false;
}

}  // namespace lab
