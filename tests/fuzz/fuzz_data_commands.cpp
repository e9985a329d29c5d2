// The data commands on arbitrary control replies and data blocks, directly
// and through a SOCKS BIND: dir and ls (read_listing, collect_names, the
// saved closing reply), mget and mdel (the names of a hostile NLST), get
// (the size of the "150" reply, the second BIND reply in pieces), put,
// append and mput (the sending loop). Files live in the fake tree.
#include <cstdio>

#include "common/words.h"
#include "ftp/client_state.h"
#include "ftp/listing.h"
#include "ftp/retrieve.h"
#include "ftp/send.h"
#include "platform/net.h"
#include "tests/fakes/fuzz_peer.h"

namespace {

struct Command {
    const char* line;
    void (*run)();
};

const Command kCommands[] = {
    {"dir\n", list_remote_directory},
    {"dir *.txt\n", list_remote_directory},
    {"ls\n", list_remote_names},
    {"ls x*\n", list_remote_names},
    {"mget *\n", retrieve_files},
    {"mdel *.txt\n", delete_files},
    {"get readme.txt\n", retrieve_file},
    {"get readme.txt con\n", retrieve_file},
    {"get data.bin copy.bin\n", retrieve_file},
    {"put data.bin\n", put_file},
    {"put empty.txt remote\n", put_file},
    {"append notes more\n", append_file},
    {"mput *.*\n", send_files},
    {"put missing.txt\n", put_file},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    reset_ftp_state();
    const Command& command = kCommands[data[0] % (sizeof kCommands / sizeof kCommands[0])];
    uint8_t mode = data[1];
    platform::fake_net_begin(data + 2, size - 2);
    ftp.control_socket = platform::tcp_socket();
    ftp.local_address = 0x0100007Fu;
    ftp.ftp_port = platform::to_network16(21);
    if (mode & 1) {
        ftp.socks_mode = 'Y';
        ftp.socks.server_address = 0x0100007Fu;
        ftp.socks.method = (mode & 2) ? 2 : 0;
        // A name destination: the BIND request carries ATYP 3.
        if (mode & 4)
            std::snprintf(ftp.ftp_server_name, sizeof ftp.ftp_server_name, "ftp.example.org");
        else
            ftp.ftp_server_address = 0x0200007Fu;
    }
    std::snprintf(ftp.console.line, sizeof ftp.console.line, "%s", command.line);
    extract_word(ftp.console.line, ftp.first_word, sizeof ftp.first_word, 1);
    command.run();
    return 0;
}
