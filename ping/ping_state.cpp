/*
 * Holds the client's shared state; resetting overwrites every field but closes no socket.
 */
#include "ping/ping_state.h"

PingState ping;

void reset_ping_state() { ping = PingState{}; }
