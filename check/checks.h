// The checks, each a procedure that leaves its verdict in the state record;
// kCheckTable (check/table.h) names them in the order they run.
#pragma once

#include "check/check_state.h"

namespace check {

// method.none also tells whether a SOCKS v5 server answers at all (s.reached).
void check_method_none(CheckState& s);
void check_method_unacceptable(CheckState& s);
void check_auth_rfc1929(CheckState& s);
void check_auth_wrong_password(CheckState& s);
void check_auth_kit_form(CheckState& s);
void check_connect_ipv4(CheckState& s);
void check_connect_half_close(CheckState& s);
void check_connect_domain(CheckState& s);
void check_connect_ipv6(CheckState& s);
void check_connect_refused(CheckState& s);
void check_request_unknown_command(CheckState& s);
void check_request_unknown_address_type(CheckState& s);
void check_bind_accept(CheckState& s);
void check_bind_foreign_peer(CheckState& s);
void check_udp_echo(CheckState& s);
void check_udp_fragment_dropped(CheckState& s);
void check_udp_foreign_source_dropped(CheckState& s);
void check_udp_ends_with_tcp(CheckState& s);
void check_kit_ftp(CheckState& s);
void check_kit_ping(CheckState& s);
void check_latency_connect(CheckState& s);
void check_throughput_connect(CheckState& s);

// Runs the table's rows in order, each after its prerequisites, and decides
// whether the run was inconclusive. Stops after method.none when no SOCKS v5
// server answers: s.reached and s.reach_why say so.
void run_checks(CheckState& s);

}  // namespace check
