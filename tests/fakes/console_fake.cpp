// The console over the peer: lines come from it, output goes to it.
#include "platform/console.h"
#include "tests/fakes/peer.h"

namespace platform {

void console_init() {}
long console_read_line(char* buffer, unsigned long max) { return fake_peer().console_line(buffer, max); }
long console_write(const void* bytes, unsigned long count) {
    fake_peer().console_output(bytes, count);
    return static_cast<long>(count);
}
bool console_is_terminal() { return false; }
bool error_is_terminal() { return false; }
long error_write(const void*, unsigned long count) { return static_cast<long>(count); }
void console_set_echo(bool) {}
void console_editing(bool) {}

}  // namespace platform
