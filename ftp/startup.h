// Start-up of the FTP client: command line, banner, local address, connection.
#pragma once

#include <cstdint>

// The process statuses; after a session the status is the result of
// closing the control socket.
constexpr int kStatusDone = 0;  // also: the usage shown
// The destination not resolved, the FTP or the SOCKS server not reached, the
// SOCKS negotiation failed: a script must tell these from a session.
constexpr int kStatusNotConnected = 4;
constexpr int kStatusNoSocket = -1;  // no socket could be made

// Runs the whole program; the process status.
int run_tovarek(int argc, char** argv);
void print_usage();
void find_local_address_from_host();
void find_local_address();
// The SOCKS mode connection: false when the process must end with `status`.
bool socks_open_control(int* status);
