// The console of the fuzz targets: lines come from the fuzzer's input, and
// output goes nowhere.
#include "platform/console.h"
#include "platform/net_fake.h"

namespace platform {

void console_init() {}
long console_read_line(char* buffer, unsigned long max) { return fake_take_line(buffer, max); }
long console_write(const void* bytes, unsigned long count) {
    // Touch every byte, so that a count past the end of a buffer shows.
    const volatile unsigned char* p = static_cast<const unsigned char*>(bytes);
    unsigned sum = 0;
    for (unsigned long i = 0; i < count; ++i) sum += p[i];
    (void)sum;
    return static_cast<long>(count);
}
bool console_is_terminal() { return false; }
void console_set_echo(bool) {}

}  // namespace platform
