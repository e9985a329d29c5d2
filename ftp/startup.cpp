/*
 * Turns the command line into a control connection and runs the dialogue over it. One argument
 * connects directly to the FTP server; a second names a SOCKS server to go through. run_tovarek
 * fills the shared ftp state in a fixed order, names and ports first, then addresses, then the
 * socket, because each step reads what the earlier ones stored. Its result becomes the exit status
 * of the program.
 */
#include "ftp/startup.h"

#include <cstdio>
#include <cstring>

#include "common/address.h"
#include "common/socks_texts.h"
#include "common/standard_options.h"
#include "ftp/client_state.h"
#include "ftp/dialogue.h"
#include "ftp/texts.h"
#include "platform/net.h"

namespace {

// Strictly less, which leaves room for the terminating NUL within kNameSize.
bool fits(const char* text) { return std::strlen(text) < kNameSize; }

bool looks_like_option(const char* text) { return text[0] == '-' || text[0] == '?'; }

}  // namespace

void print_usage() {
    for (const char* line : kUsageLines) std::printf("%s", line);
}

// Needs ftp_server_address to be settled; it is 0 here when a name was left to the SOCKS server.
void find_local_address_from_host() { ftp.local_address = platform::host_identifier(ftp.ftp_server_address); }

void find_local_address() {
    std::snprintf(ftp.first_word, sizeof ftp.first_word, "%s", platform::dotted(ftp.local_address));
    if (std::strcmp(ftp.first_word, "255.255.255.255") == 0) {
        uint32_t addresses[20];
        int count = platform::interface_addresses(addresses, 20);
        for (int i = 0; i < count; ++i) {
            if (addresses[i] != 0) {
                ftp.local_address = addresses[i];
                std::snprintf(ftp.first_word, sizeof ftp.first_word, "%s", platform::dotted(ftp.local_address));
                break;
            }
        }
    }
    std::printf(kLocalAddressForPort, ftp.first_word);
}

// True once the dialogue has run, with the control socket still open for the caller to close.
// False means that no dialogue took place and *status holds the exit status.
bool socks_open_control(int* status) {
    switch (socks_open(ftp.socks, &ftp.control_socket)) {
    case SocksOpen::Open: break;
    case SocksOpen::NoSocket: *status = kStatusNoSocket; return false;
    case SocksOpen::Unreachable: *status = kStatusNotConnected; return false;
    case SocksOpen::Refused: *status = kStatusNotConnected; return false;
    }
    *status = kStatusNotConnected;
    SocksResult result = socks_request(ftp.socks, ftp.control_socket, kSocksConnect, ftp.ftp_server_address,
                                       ftp.ftp_server_name, ftp.ftp_port);
    // Whatever is neither an invalid nor a negative answer is reported as a name too long. The
    // socket is closed here because the caller returns at once on false.
    if (result != SocksResult::Success) {
        std::printf("%s", result == SocksResult::InvalidAnswer    ? kConnectAnswerInvalid
                          : result == SocksResult::NegativeAnswer ? kConnectRefused
                                                                  : kSocksNameTooLong);
        platform::close_socket(ftp.control_socket);
        return false;
    }
    run_dialogue();
    return true;
}

int run_tovarek(int argc, char** argv) {
    switch (standard_option(argc, argv)) {
    case StandardOption::Help: print_usage(); return kStatusDone;
    case StandardOption::Version: print_version("tovarek"); return kStatusDone;
    case StandardOption::None: break;
    }
    // The order matters: argc is checked before argv[1] is read, and argv[2] is read only when
    // there are three. Overlong arguments stop here, before they are split into the name fields.
    if (argc < 2 || argc > 3 || looks_like_option(argv[1]) || !fits(argv[1]) || (argc == 3 && !fits(argv[2]))) {
        print_usage();
        return kStatusDone;
    }
    // The FTP server as HOST[:PORT] and the SOCKS server as ADDRESS[:PORT]:
    // servers people run are seldom on 21 and 1080 alone.
    const char* malformed = nullptr;
    // The second argument is split only if the first was well formed, so the message names the
    // first bad one.
    if (split_host_port(argv[1], ftp.ftp_server_name, sizeof ftp.ftp_server_name, &ftp.ftp_port) ==
        PortSplit::Malformed) {
        malformed = argv[1];
    } else if (argc == 3 && split_host_port(argv[2], ftp.socks_server_text, sizeof ftp.socks_server_text,
                                            &ftp.socks.server_port) == PortSplit::Malformed) {
        malformed = argv[2];
    }
    if (malformed != nullptr) {
        print_usage();
        std::printf(kMalformedPort, malformed);
        return kStatusDone;
    }
    if (argc == 2) {
        ftp.socks_mode = 'N';
        // Digits and dots that are no address are a name, as any other text.
        if (!parse_ipv4_address(ftp.ftp_server_name, &ftp.ftp_server_address)) {
            int error = 0, resolver_error = 0;
            // Only a direct connection resolves the name here, and a failure ends the run before
            // any socket is made.
            if (!platform::resolve_host(ftp.ftp_server_name, &ftp.ftp_server_address, &error, &resolver_error)) {
                std::printf(kResolverError, error, resolver_error);
                return kStatusNotConnected;
            }
        }
    } else {
        ftp.socks_mode = 'Y';
        // A name goes to the SOCKS server unresolved.
        if (!parse_ipv4_address(ftp.ftp_server_name, &ftp.ftp_server_address)) ftp.ftp_server_address = 0;
        // Text that is not in dotted form gets the usage; dotted text that still does not parse
        // gets a message quoting it.
        if (!dotted_text(ftp.socks_server_text)) {
            print_usage();
            return kStatusDone;
        }
        // A mistyped address must not become 255.255.255.255.
        if (!parse_ipv4_address(ftp.socks_server_text, &ftp.socks.server_address)) {
            std::printf(kInvalidSocksServer, ftp.socks_server_text);
            return kStatusDone;
        }
    }
    // Both routes below take the port in network order, so this runs once, after the splitting. On
    // a little-endian machine 21 (0x0015) becomes 0x1500, and a second call would undo it.
    ftp.ftp_port = platform::to_network16(ftp.ftp_port);

    find_local_address_from_host();
    std::printf("%s", kBanner);
    if (ftp.socks.server_address != 0) {
        std::printf(kSocksServerIs, platform::dotted(ftp.socks.server_address));
    } else {
        std::printf("%s", kSocksOnlyWith);
        std::printf("%s", kSocksSample);
    }
    find_local_address();

    if (ftp.socks_mode == 'Y') {
        // The questions come before the connection is opened, so the SOCKS server does not wait
        // while the user types.
        ask_socks_credentials(ftp.socks, ftp.console);
        int status = 0;
        if (!socks_open_control(&status)) return status;
    } else {
        ftp.control_socket = platform::tcp_socket();
        if (ftp.control_socket < 0) return kStatusNoSocket;
        ftp.server_address_record = ipv4_record(ftp.ftp_server_address, ftp.ftp_port);
        if (platform::connect_ipv4(ftp.control_socket, ftp.server_address_record.address,
                                   ftp.server_address_record.port) < 0) {
            // This return bypasses the close at the end of the function, so the socket is closed
            // here.
            std::printf(kFtpServerUnreachable, platform::dotted(ftp.ftp_server_address));
            platform::close_socket(ftp.control_socket);
            return kStatusNotConnected;
        }
        run_dialogue();
    }
    // Both routes arrive here after the dialogue, and the result of the close is the exit status.
    return platform::close_socket(ftp.control_socket);
}
