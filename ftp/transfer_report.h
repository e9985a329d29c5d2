// The clock of the transfers and the statistics line after each one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

// Hundredths of a second since midnight: 0 to 8,639,999.
int32_t clock_hundredths();
int32_t hundredths_of(const platform::DateTime& time);

// The statistics line for `count` bytes moved between the two readings; a
// transfer that spans midnight ends below its start and is a day longer.
// The line's length, as snprintf gives it.
int format_transfer_report(char* line, size_t size, const char* name, uint64_t count, int32_t start, int32_t end);
void report_transfer(const char* name, uint64_t count, int32_t start, int32_t end);

// The local file of a transfer, when one is open.
void close_local_file();
// After a get that did not complete: where the bytes that came are kept,
// when they went to a temporary file.
void say_partial_kept();
