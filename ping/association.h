// The SOCKS v5 UDP association: the relay that carries the echo datagrams.
#pragma once

enum class AssociationPart {
    Negotiation,  // credentials, connection, UDP ASSOCIATE: the destination becomes the relay
    Socket,       // the bound datagram socket to the relay
};

// False when the process must end with `status`.
bool open_udp_association(AssociationPart part, int* status);
