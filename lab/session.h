// One client connection: negotiation, then CONNECT, BIND or UDP ASSOCIATE.
#pragma once

#include "lab/reply.h"

namespace lab {

void run_session(Session& session);

}  // namespace lab
