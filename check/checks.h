// The checks, each a procedure that leaves its verdict in the state record.
#pragma once

#include <cstddef>

#include "check/check_state.h"

namespace check {

enum class Reached { Socks5, Unreachable, NotSocks5 };
// method.none, which also tells whether a SOCKS v5 server answers at all;
// `why` gets the reason when it does not.
Reached check_method_none(CheckState& s, char* why, size_t size);
void check_method_unacceptable(CheckState& s);
void check_authentication(CheckState& s);
void check_connect(CheckState& s);
void check_requests(CheckState& s);
void check_bind(CheckState& s);
void check_udp(CheckState& s);
void check_kit(CheckState& s);
void check_speed(CheckState& s);

}  // namespace check
