// Whom the checker may contact: the server it was pointed at, and the
// networks that --bound-ok names for the server's other interfaces. A BIND
// or relay address elsewhere is another host's, loopback or not.
#pragma once

#include "check/check_state.h"

namespace check {

// "NET/LEN": a numeric IPv4 or IPv6 address and a prefix length that fits it.
bool parse_network(const char* text, Network* out);

// Whether `e` is the server's address or lies in a --bound-ok network.
bool may_contact(const CheckState& s, const platform::Endpoint& e);

}  // namespace check
