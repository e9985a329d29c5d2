// SERVER as the command line gives it: HOST[:PORT], or a proxy URL
// socks5://[USER@]HOST[:PORT] (socks5h:// alike) as clients configure it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace check {

constexpr size_t kServerTextSize = 256;

struct ServerText {
    char host[kServerTextSize] = {};
    uint16_t port = 1080;
    bool port_given = false;
    char user[kServerTextSize] = {};  // the URL's USER, percent-decoded
    bool user_given = false;
};

enum class ServerForm { Ok, Bad, Password, Scheme };

// Password: the URL holds USER:PASSWORD@ (a secret on the command line);
// Scheme: SCHEME:// other than socks5 or socks5h.
ServerForm parse_server(const char* text, ServerText* out);

// A hexadecimal digit's value, or -1: for the %XX escapes of URLs, queries and JSON.
int hex_digit(char c);

// Splits HOST[:PORT]: "host", "host:1080", "192.0.2.1:1080", "[::1]:1080".
bool split_server(const char* text, char* host, size_t size, uint16_t* port, bool* port_given);

}  // namespace check
