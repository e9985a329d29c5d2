// Everything quorlin shows; its statuses are in control/statuses.h.
#pragma once

// Written in this order, one formatted write each.
inline constexpr const char* kUsageLines[] = {
    "quorlin requires a parameter:\n\n",
    " -c [zelkd.cfg] to change the socks server configuration\n",
    " -p [zelkd.pro] to restart zelkd from a profile in ETC \n",
    " -l             to reset the zelkd.log logging file  \n\n",
};

// Takes two size_t values, the length found first and the limit second; swapped, they would still
// compile and misstate both.
inline constexpr char kRequestTooLong[] = "Request text too long (%zu characters, at most %zu)\n";

// The %u here and in the texts below takes an unsigned int, so a return code held in a wider type
// has to be cast first.
inline constexpr char kOpenQueueNoMemory[] = "DosOpenQueue error: not enough memory (RC=%u)\n";
inline constexpr char kOpenQueueNoAccess[] = "DosOpenQueue error: no access to the queue (RC=%u)\n";
// Has no conversion, so it takes no return code: one text covers both a missing queue and a zelkd
// that is not running.
inline constexpr char kQueueMissing[] = "Queue does NOT exist or zelkd is NOT started \n";
inline constexpr char kOpenQueueOther[] = "DosOpenQueue error: return code = %u\n";

inline constexpr char kSharedGeneralFailure[] = "DosGetNamedSharedMem error: ERROR_GEN_FAILURE (RC=%u)\n";
inline constexpr char kSharedOther[] = "DosGetNamedSharedMem error: return code = %u\n";
// Counts bytes, needed first and available second, where kRequestTooLong counts characters.
inline constexpr char kRequestDoesNotFit[] = "Request text does not fit the shared memory (needs %zu bytes, has %zu)\n";

inline constexpr char kWriteQueueNoMemory[] = "DosWriteQueue error: not enough memory (RC=%u)\n";
inline constexpr char kWriteQueueInvalidHandle[] = "DosWriteQueue error: invalid handle (RC=%u)\n";
// Names no cause, so the number is all the user has to go by.
inline constexpr char kWriteQueueOther[] = "DosWriteQueue error: return code = %u\n";

inline constexpr char kCloseQueueInvalidHandle[] = "DosCloseQueue error: invalid handle (RC=%u)\n";
inline constexpr char kCloseQueueOther[] = "DosCloseQueue error: return code = %u\n";
