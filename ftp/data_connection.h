// Data connections: direct (a listening socket and PORT) or through the
// SOCKS server (BIND), and the control replies read while they are set up.
#pragma once

#include <cstddef>
#include <cstdint>

enum class DataVariant { Listing, Retrieval, Sending };

// The whole set-up for a transfer command already composed in the command
// buffer. True when the data socket holds an open data connection; otherwise
// the failure has been written. Either way the caller ends with
// close_data_sockets.
bool open_data_connection(DataVariant variant);

// The steps of the set-up; the statuses are 0 (done), 8 (no socket), 1 (no
// SOCKS server) and 4 (any other failure).
int open_listening_socket();
int socks_bind();
void compose_port_command(uint32_t address, uint16_t port);
int announce_port(DataVariant variant);
void await_data_connection(DataVariant variant);
bool check_data_connection();
void close_data_sockets();
// The data connection alone, as soon as it is no longer read: some servers
// hold their closing reply until the client has closed its end.
void close_data_connection();
// The local file of a transfer, when one is open.
void close_local_file();

// The SOCKS server's second BIND reply, the first 10 bytes of the data
// connection in SOCKS mode.
enum class SecondBindReply { Accepted, Refused, Ended, TimedOut };
SecondBindReply receive_second_bind_reply();

// Control replies line by line. A line ends after its LF; one without an LF
// is handed out when the buffer is full, the connection has ended, or no
// more came within the wait.
enum class ReplyLine { Line, TimedOut, Ended };
// The next line (pointing into the held bytes until the next call); waits
// up to 50 seconds for each receive it needs.
ReplyLine next_reply_line(const char** line, size_t* length);
// Whether next_reply_line has a line at hand without a receive.
bool reply_line_held();
// Shows whatever is held and forgets it.
void show_held_reply();
void forget_held_reply();

// The wait of every data command, in seconds.
constexpr int kDataWaitSeconds = 50;
