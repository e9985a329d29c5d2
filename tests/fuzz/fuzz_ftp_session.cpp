// A whole FTP session on arbitrary server blocks and console lines: greeting,
// login, the interpreter's commands and the replies to them.
#include "ftp/client_state.h"
#include "ftp/dialogue.h"
#include "platform/net.h"
#include "tests/fakes/fuzz_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_ftp_state();
    platform::fake_net_begin(data, size);
    ftp.control_socket = platform::tcp_socket();
    run_dialogue();
    return 0;
}
