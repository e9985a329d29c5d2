// The statuses tovarek ends with. After a session the status is the result
// of closing the control socket.
#pragma once

inline constexpr int kStatusDone = 0;  // also: the usage shown
// The destination not resolved, the FTP or the SOCKS server not reached, the
// SOCKS negotiation failed: a script must tell these from a session.
inline constexpr int kStatusNotConnected = 4;
inline constexpr int kStatusNoSocket = -1;  // no socket could be made
