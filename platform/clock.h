// The date and time of day.
#pragma once

#include <cstdint>

namespace platform {

// Its first 8 bytes are what the ping client's time stamp carries.
struct DateTime {
    uint8_t hours;
    uint8_t minutes;
    uint8_t seconds;
    uint8_t hundredths;
    uint8_t day;
    uint8_t month;
    uint8_t year_low;  // the year, least significant byte first
    uint8_t year_high;
};
static_assert(sizeof(DateTime) == 8);

// Local time from the system clock.
void get_date_time(DateTime* now);

// Milliseconds of a clock that only moves forward, whatever the time of day
// does: for waits measured from an event.
int64_t monotonic_milliseconds();
// Milliseconds since 1970-01-01 00:00 UTC: for time stamps, never for waits.
int64_t unix_milliseconds();
int64_t monotonic_microseconds();

}  // namespace platform
