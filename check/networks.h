// Networks as NET/LEN ("127.0.0.0/8", "::1/128") and whether an address lies in one.
#pragma once

#include "check/check_state.h"
#include "platform/endpoint.h"

namespace check {

// False for a text that is no NET/LEN; host bits in NET are cleared.
bool parse_network(const char* text, Network* out);
bool in_network(const platform::Endpoint& address, const Network& network);

}  // namespace check
