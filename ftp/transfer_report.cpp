/*
 * Times transfers in hundredths of a second and prints their size, duration and speed. A reading
 * of clock_hundredths() from before the transfer and one from after it go to report_transfer,
 * which has the line built and prints it. The last two functions work on the shared ftp state and
 * clear what they have dealt with, so a second call does nothing.
 */
#include "ftp/transfer_report.h"

#include <cstdio>

#include "ftp/client_state.h"
#include "ftp/texts.h"
#include "platform/files.h"

int32_t hundredths_of(const platform::DateTime& time) {
    return time.hours * 360000 + time.minutes * 6000 + time.seconds * 100 + time.hundredths;
}

int32_t clock_hundredths() {
    platform::DateTime now;
    platform::get_date_time(&now);
    return hundredths_of(now);
}

int format_transfer_report(char* line, size_t size, const char* name, uint64_t count, int32_t start, int32_t end) {
    int32_t elapsed = end - start;
    if (end < start) elapsed += platform::kHundredthsPerDay;
    uint64_t whole = 0, tenths = 0;
    if (elapsed > 0) {
        // Bytes per hundredth are tenths of a KB (1000 bytes) per second: 1,234,567 bytes in 250
        // hundredths give 4938, printed as 493.8. With no time elapsed the speed stays 0.0, which
        // avoids a division by zero.
        uint64_t q = count / static_cast<uint64_t>(elapsed);  // bytes per hundredth of a second
        whole = q / 10;
        tenths = q - whole * 10;
    }
    int32_t seconds = elapsed / 100;
    int32_t hundredths = elapsed - seconds * 100;
    return std::snprintf(line, size, "File %s - %llu bytes transferred in %ld.%02ld seconds (%llu.%llu KB/sec)\n", name,
                         static_cast<unsigned long long>(count), static_cast<long>(seconds),
                         static_cast<long>(hundredths), static_cast<unsigned long long>(whole),
                         static_cast<unsigned long long>(tenths));
}

void report_transfer(const char* name, uint64_t count, int32_t start, int32_t end) {
    char line[256];
    // Printed through "%s" because a file name may hold a percent sign.
    if (format_transfer_report(line, sizeof line, name, count, start, end) > 0) std::printf("%s", line);
}

void close_local_file() {
    if (ftp.local_file >= 0) platform::close_file(ftp.local_file);
    ftp.local_file = -1;
}

void say_partial_kept() {
    if (ftp.part_name[0] == '\0') return;
    std::printf(kPartialKept, ftp.part_name, static_cast<unsigned long long>(ftp.byte_count), ftp.local_file_name);
    ftp.part_name[0] = '\0';
}
