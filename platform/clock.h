// The date and time of day.
#pragma once

#include <cstddef>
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
int64_t monotonic_microseconds();

// Milliseconds since 1970 (UTC) of the time of day: for time stamps only.
int64_t wall_clock_milliseconds();
// That time as RFC 3339 in UTC, "2026-12-25T13:45:07.123Z".
void rfc3339_utc(int64_t wall_ms, char* text, size_t size);

}  // namespace platform
