// What the SOCKS exchange shows, for every program that uses it.
#pragma once

// The credentials questions. The first is written without its last blank.
inline constexpr char kSocksAskMethod[] = "enter Y for userid/password authentication:  ";
inline constexpr char kSocksAskUser[] = "enter zelkd user name: ";
inline constexpr char kSocksAskPassword[] = "enter zelkd password : ";

inline constexpr char kSocksUnreachable[] = "Sorry zelkd gateway %s can not be reached... \n";
inline constexpr char kSocksAuthenticationInvalid[] = "Socks V5 authentication invalid answer \n";
inline constexpr char kSocksAuthenticationRefused[] = "Socks V5 authentication NOT accepted \n";
inline constexpr char kSocksAuthenticationIncorrect[] = "Socks V5 incorrect authentication negotiation \n";
inline constexpr char kSocksTryingRfc1929[] =
    "The SOCKS server refused the kit's authentication form; trying RFC 1929's\n";

// A SOCKS server argument of digits and dots that is no IPv4 address.
inline constexpr char kInvalidSocksServer[] = "Invalid SOCKS server address %s \n";

// After the usage text, for a HOST:PORT argument whose port is no port.
inline constexpr char kMalformedPort[] = "The port of %s is not a number from 1 to 65535 \n";

// Said when a destination name does not fit a request.
inline constexpr char kSocksNameTooLong[] = "Socks V5 destination name too long (at most 255 characters) \n";
