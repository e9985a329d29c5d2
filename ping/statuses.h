// The statuses pelmint ends with.
#pragma once

inline constexpr int kStatusDone = 0;           // the packet count reached with replies, or the end by signal noted
inline constexpr int kStatusNoSocksServer = 0;  // a SOCKS server text that is no address
inline constexpr int kStatusUsage = 1;          // the command line, or a host that does not resolve
inline constexpr int kStatusNoReply = 1;        // the packet count reached without one echo reply
inline constexpr int kStatusSocksRefused = 4;   // the negotiation or the UDP ASSOCIATE reply failed
inline constexpr int kStatusSocksUnreachable = 4;
inline constexpr int kStatusNoSocket = 5;
inline constexpr int kStatusNoIcmp = 10;
