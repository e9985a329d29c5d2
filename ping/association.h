// The SOCKS v5 UDP association: the relay that carries the echo datagrams.
#pragma once

// Credentials, connection and UDP ASSOCIATE make the relay the destination;
// then the socket becomes the bound datagram socket to it. False when the
// process must end with `status`.
bool open_udp_association(int* status);
