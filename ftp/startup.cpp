#include "ftp/startup.h"

#include <cstdio>
#include <cstring>

#include "common/standard_options.h"
#include "ftp/client_state.h"
#include "ftp/dialogue.h"
#include "ftp/texts.h"
#include "platform/net.h"

namespace {

bool fits(const char* text) { return std::strlen(text) < kNameSize; }

bool looks_like_option(const char* text) { return text[0] == '-' || text[0] == '?'; }

}  // namespace

void print_usage() {
    static const char* const kUsageLines[] = {
        "\nUsage: tovarek Destination [IP_adress]  \n",
        "\nWhere: \n",
        "       Destination : is the destination address \n",
        "                     or host name \n ",
        "       IP_address  : is the address of your ZelkD server \n",
        "                     optional (to be specified if required)\n\n",
        " subcommands : \n ",
        "       - ? : to get help message \n ",
        "       - asc : to set transfer mode to text \n ",
        "       - bin : to set transfer mode to image \n ",
        "       - bye : to quit \n ",
        "       - cd dir_name :  to change the remote directory \n ",
        "       - dir [file_name_mask] : to list remote directory \n ",
        "       - del file_name : to erase a remote file \n ",
        "       - ebc : to set transfer mode to ebcdic \n ",
        "       - get file_name [con]: to get a remote file [to display] \n ",
        "       - help : to get remote help \n ",
        "       - lcd : to change local directory \n ",
        "       - ldir [file_name_mask] : to list local directory \n ",
        "       - lpwd : to view local directory name \n ",
        "       - ls [file_name_mask] : to list file names \n ",
        "       - mdel file_name_mask : to erase files on the server \n ",
        "       - mget file_name_mask : to get files from the server \n ",
        "       - mkd dir_name : to create a directory \n ",
        "       - mput file_name_mask : to put files on the server \n ",
        "       - put file_name : to put a file on the server\n ",
        "       - pwd : to view the remote directory name \n ",
        "       - qui : to quit \n ",
        "       - rmd dir_name : to remove a directory \n ",
        "       - sys : to get system info \n ",
    };
    for (const char* line : kUsageLines) std::printf("%s", line);
}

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
    std::printf("Local address for PORT command is : %s \n", ftp.first_word);
}

bool socks_open_control(int* status) {
    switch (socks_open(ftp.socks, &ftp.control_socket)) {
    case SocksOpen::Open: break;
    case SocksOpen::NoSocket: *status = kStatusNoSocket; return false;
    case SocksOpen::Unreachable: *status = kStatusDone; return false;
    case SocksOpen::Refused: *status = kStatusNotConnected; return false;
    }
    *status = kStatusNotConnected;
    SocksResult result = socks_request(ftp.socks, ftp.control_socket, kSocksConnect, ftp.ftp_server_address,
                                       ftp.ftp_server_name, ftp.ftp_port);
    if (result != SocksResult::Success) {
        std::printf("%s", result == SocksResult::InvalidAnswer    ? "Socks V5 invalid connect answer \n"
                          : result == SocksResult::NegativeAnswer ? "Socks V5 negative answer on connect \n"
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
    if (argc < 2 || argc > 3 || looks_like_option(argv[1]) || !fits(argv[1]) || (argc == 3 && !fits(argv[2]))) {
        print_usage();
        return kStatusDone;
    }
    std::snprintf(ftp.ftp_server_name, sizeof ftp.ftp_server_name, "%s", argv[1]);
    if (argc == 2) {
        ftp.socks_mode = 'N';
        // Digits and dots that are no address are a name, as any other text.
        if (!parse_ipv4_address(argv[1], &ftp.ftp_server_address)) {
            int error = 0, resolver_error = 0;
            if (!platform::resolve_host(argv[1], &ftp.ftp_server_address, &error, &resolver_error)) {
                std::printf("Error %d calling gethostbyname(%d)\n", error, resolver_error);
                return kStatusNotConnected;
            }
        }
    } else {
        ftp.socks_mode = 'Y';
        // A name goes to the SOCKS server unresolved.
        if (!parse_ipv4_address(argv[1], &ftp.ftp_server_address)) ftp.ftp_server_address = 0;
        std::snprintf(ftp.socks_server_text, sizeof ftp.socks_server_text, "%s", argv[2]);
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
    ftp.ftp_port = platform::to_network16(ftp.ftp_port);

    find_local_address_from_host();
    std::printf("Socksified FTP command to test Socks Version 5 protocols \n");
    if (ftp.socks.server_address != 0) {
        std::printf("Your ZelkD server is : %s \n", platform::dotted(ftp.socks.server_address));
    } else {
        std::printf("Socks is only used when you specify the IP address of the ZelkD server \n");
        std::printf("as second parameter. By sample : tovarek ftp.example.org 192.0.2.10 \n");
    }
    find_local_address();

    if (ftp.socks_mode == 'Y') {
        ask_socks_credentials(ftp.socks, ftp.console);
        int status = 0;
        if (!socks_open_control(&status)) return status;
    } else {
        ftp.control_socket = platform::tcp_socket();
        if (ftp.control_socket < 0) return kStatusNoSocket;
        ftp.server_address_record = ipv4_record(ftp.ftp_server_address, ftp.ftp_port);
        if (platform::connect_ipv4(ftp.control_socket, ftp.server_address_record.address,
                                   ftp.server_address_record.port) < 0) {
            std::printf("Sorry FTP server %s can not be reached... \n", platform::dotted(ftp.ftp_server_address));
            return kStatusDone;
        }
        run_dialogue();
    }
    return platform::close_socket(ftp.control_socket);
}
