/*
 * Reads the system clocks through POSIX calls: local calendar time for time stamps, the monotonic
 * clock for measuring waits, and real time for Unix milliseconds.
 */
#include "platform/clock.h"

#include <sys/time.h>

#include <ctime>

namespace platform {

void get_date_time(DateTime* now) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    time_t seconds = tv.tv_sec;
    tm local;
    localtime_r(&seconds, &local);
    unsigned year = static_cast<unsigned>(local.tm_year + 1900);
    now->hours = static_cast<uint8_t>(local.tm_hour);
    now->minutes = static_cast<uint8_t>(local.tm_min);
    now->seconds = static_cast<uint8_t>(local.tm_sec);
    // Microseconds run to 999999, so this gives 0 to 99.
    now->hundredths = static_cast<uint8_t>(tv.tv_usec / 10000);
    now->day = static_cast<uint8_t>(local.tm_mday);
    now->month = static_cast<uint8_t>(local.tm_mon + 1);
    // The year is split into two bytes: 2024 is 0x07E8, stored as 232 and 7.
    now->year_low = static_cast<uint8_t>(year & 0xff);
    now->year_high = static_cast<uint8_t>(year >> 8);
}

int64_t monotonic_microseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Derived from the microseconds, so both readings share one clock and can be compared.
int64_t monotonic_milliseconds() { return monotonic_microseconds() / 1000; }

int64_t unix_milliseconds() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace platform
