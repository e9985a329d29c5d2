// Data connections: direct (a listening socket and PORT) or through the
// SOCKS server (BIND).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ftp/client_state.h"
#include "ftp/control.h"

enum class DataVariant { Listing, Retrieval, Sending };

// The whole set-up for a transfer command already composed in the command
// buffer. True when the data socket holds an open data connection; otherwise
// the failure has been written. Either way the caller ends with
// close_data_sockets.
bool open_data_connection(DataVariant variant);

// The steps of the set-up; a failure has been written.
SetupStatus open_listening_socket();
SetupStatus socks_bind();
void compose_port_command(uint32_t address, uint16_t port);
SetupStatus announce_port(DataVariant variant);
void await_data_connection(DataVariant variant);
bool check_data_connection();
void close_data_sockets();
// The data connection alone, as soon as it is no longer read: some servers
// hold their closing reply until the client has closed its end.
void close_data_connection();

// The SOCKS server's second BIND reply, the first bytes of the data
// connection in SOCKS mode; Refused and Invalid have been said.
enum class SecondBindReply { Accepted, Refused, Invalid, Ended, TimedOut };
SecondBindReply receive_second_bind_reply();
