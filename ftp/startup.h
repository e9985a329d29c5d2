// Start-up of the FTP client: command line, banner, local address, connection.
#pragma once

// Runs the whole program; the process status.
int run_tovarek(int argc, char** argv);
void print_usage();
void find_local_address_from_host();
void find_local_address();
// The SOCKS mode connection: false when the process must end with `status`.
bool socks_open_control(int* status);
