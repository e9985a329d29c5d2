// UDP ASSOCIATE: a datagram relay for ICMP echo requests and their replies.
#pragma once

#include "lab/reply.h"

namespace lab {

// Answers the request and serves the association until it has been idle for the
// configured time; it outlives the client's stream connection.
void serve_udp_association(Session& session, const Request& request);

}  // namespace lab
