// The one table of checks: every list of checks (the enum's order, the names,
// --list, the JSON, the man page) comes from it or is tested against it.
#pragma once

#include "check/check_state.h"

namespace check {

enum class Level { Must, Should, Info };  // "MUST", "SHOULD", or an info row that never fails

struct CheckRow {
    CheckId id;           // kCheckTable[i].id == i
    const char* name;     // "connect.ipv4": the id that scripts use
    const char* group;    // "method", "auth", "connect", "request", "bind", "udp", "kit", "measure"
    const char* section;  // "RFC 1928 §6", "RFC 1929 §2", "kit" for kit.*, "measure" for latency/throughput
    Level level;
    const char* requirement;  // a few words, shown by --list
    CheckId needs[4];         // prerequisites by id: skipped when one did not pass
    int need_count;
    void (*run)(CheckState&);
};

extern const CheckRow kCheckTable[kCheckCount];  // in run order
const CheckRow* find_check(const char* name);    // nullptr when there is none
const char* level_name(Level);                   // "MUST" / "SHOULD" / "info"

}  // namespace check
