// What the socket services share, the IPv4 one of the design's programs
// (net.h) and the one of both stacks (endpoint.h). Both pass an address as
// its bytes in network order and a port as a number in host order: the
// system's order is the platform's business.
#pragma once

namespace platform {

// The system's number for a socket; a negative one is none, and kNoSocket is
// what the calls give and the programs keep for none.
using Socket = int;
inline constexpr Socket kNoSocket = -1;

}  // namespace platform
