/*
 * Turns the command line into the shared `ping` record, then runs one of two modes on it. Reading
 * the arguments picks the mode and fills in destination, size and count, so it must finish before
 * a start routine opens the socket. Both start routines set the identifier, apply the socket
 * options and enter the same send-and-wait loop, which differs only in its wait and its send
 * routine. A failing step passes back the status the process ends with.
 */
#include "ping/startup.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/address.h"
#include "common/socks_texts.h"
#include "common/standard_options.h"
#include "ping/association.h"
#include "ping/echo.h"
#include "ping/ping_state.h"
#include "ping/statistics.h"
#include "ping/texts.h"
#include "platform/clock.h"
#include "platform/datagram.h"
#include "platform/hosts.h"
#include "platform/net.h"
#include "platform/process.h"

namespace {

// Strictly less, so the terminating null fits too: 119 characters fit a buffer of 120, 120 do not.
bool fits(const char* text, size_t size) { return std::strlen(text) < size; }

// Direct mode: the destination address and the name that the messages show.
bool resolve_destination(const char* host, int* status) {
    ping.destination_address = ipv4_record(0, 0);
    uint32_t address = platform::inet_address(host);
    if (address != 0xFFFFFFFFu) {
        // Checked before the copy, because snprintf would cut a long text silently and the
        // messages would show a different destination.
        if (!fits(host, sizeof ping.numeric_destination)) {
            print_ping_usage();
            *status = kStatusUsage;
            return false;
        }
        ping.destination_address.address = address;
        std::snprintf(ping.numeric_destination, sizeof ping.numeric_destination, "%s", host);
        ping.destination_name = ping.numeric_destination;
        return true;
    }
    if (!platform::lookup_host(host, &ping.destination_address.address, ping.host_name, sizeof ping.host_name)) {
        std::printf(kUnknownHost, ping.program_name, host);
        *status = kStatusUsage;
        return false;
    }
    ping.destination_name = ping.host_name;
    return true;
}

bool take_data_length(const char* text) {
    ping.data_length = read_number(text);
    // Text without leading digits reads as 0, so "abc" is refused here together with 0 and
    // negative sizes. The upper limit is tested later, once for both modes.
    if (ping.data_length < 1) {
        std::printf("%s", kLengthNotPositive);
        return false;
    }
    return true;
}

bool take_packet_count(const char* text) {
    ping.packet_count = read_number(text);
    if (ping.packet_count < 1) {
        std::printf("%s", kCountNotPositive);
        return false;
    }
    return true;
}

int start_direct_mode() {
    // The ICMP identifier field has 16 bits: process ID 70000 becomes 4464.
    ping.identifier = platform::process_id() & 0xFFFF;
    int protocol = platform::protocol_number("icmp");
    if (protocol < 0) {
        std::fprintf(stderr, "%s", kUnknownProtocol);
        return kStatusNoIcmp;
    }
    ping.socket = platform::raw_socket(protocol);
    if (ping.socket < 0) {
        report_socket_failure();
        return kStatusNoSocket;
    }
    apply_socket_options();
    std::printf(kBanner, ping.destination_name, ping.data_length);
    // Signals are caught before the loop starts, so an interrupt ends the loop and the statistics
    // are still printed.
    platform::catch_end_signals();
    int status = ping_loop(1);
    print_ping_statistics();
    // Comes after the statistics, since ending by the signal does not return. Without a signal the
    // loop's own status is used.
    if (int sig = platform::end_signal()) platform::end_by_signal(sig);
    return status;
}

int start_socks_mode() {
    int status = kStatusDone;
    // The two association parts run in this order, and each stores its own failure status. The
    // socket options wait until the second part has succeeded.
    if (!open_udp_association(AssociationPart::Negotiation, &status)) return status;
    ping.identifier = platform::process_id() & 0xFFFF;
    if (!open_udp_association(AssociationPart::Socket, &status)) return status;
    apply_socket_options();
    std::printf(kBanner, ping.destination_name, ping.data_length);
    // Waits three seconds between requests, as the usage text says, where direct mode waits one.
    return ping_loop(3);
}

}  // namespace

void report_socket_failure() {
    // Read first, because the fprintf below may change the error number.
    int error = platform::net_errno();
    std::fprintf(stderr, kProgramPrefix, ping.program_name);
    platform::error_report(kSocketLabel, error);
}

void print_ping_usage() {
    std::printf(kUsageFirst, ping.program_name);
    for (const char* line : kUsageRest) std::printf("%s", line);
}

int read_number(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) ++p;
    bool negative = false;
    // Either sign is consumed, but only a minus sets the flag.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Held to the range, never wrapped: 4294967352 must not read as 56.
    int64_t value = 0;
    for (; std::isdigit(*p); ++p) {
        // Digits stop counting once the value has left the 32-bit range, so at most one
        // multiplication goes past it and 64 bits suffice. For 9999999999 the value 999999999
        // still takes the last digit, and the result is then held to 2147483647.
        if (value <= INT32_MAX) value = value * 10 + (*p - '0');
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int>(value);
}

bool read_ping_command_line(int argc, char** argv, int* status) {
    *status = kStatusUsage;
    // argv[0] can be missing or null, and this name is printed with %s in the messages.
    ping.program_name = argc > 0 && argv[0] != nullptr ? argv[0] : "pelmint";
    switch (standard_option(argc, argv)) {
    case StandardOption::Help:
        print_ping_usage();
        *status = kStatusDone;
        return false;
    case StandardOption::Version:
        print_version("pelmint");
        *status = kStatusDone;
        return false;
    case StandardOption::None: break;
    }
    int next = 1;
    // Options end at the first argument without a dash, so a size of -5 after the host is read as
    // a number and refused. Letters may be grouped: -dv sets debug and raises verbose by one.
    for (; next < argc && argv[next][0] == '-'; ++next) {
        for (const char* letter = argv[next] + 1; *letter != '\0'; ++letter) {
            switch (*letter) {
            case 'd': ping.socket_options |= platform::kOptionDebug; break;
            case 'r': ping.socket_options |= platform::kOptionDontRoute; break;
            case 'v':
                if (ping.verbose < INT32_MAX) ++ping.verbose;
                break;
            // The status is still kStatusUsage from the top; the plain `return false` lines below
            // rely on that too.
            default: print_ping_usage(); return false;
            }
        }
    }
    char** positional = argv + next;
    int count = argc - next;
    if (count < 1) {
        print_ping_usage();
        return false;
    }
    ping.data_length = kDefaultDataLength;
    if (count >= 2 && std::strchr(positional[1], '.') != nullptr) {
        if (!fits(positional[0], sizeof ping.destination_text) || !fits(positional[1], sizeof ping.socks_server_text)) {
            print_ping_usage();
            return false;
        }
        std::snprintf(ping.destination_text, sizeof ping.destination_text, "%s", positional[0]);
        // A text of digits and dots that is no address (999.1.1.1) goes to the server as a
        // name, as direct mode looks it up as one: never as the broadcast address.
        uint32_t address =
            dotted_text(ping.destination_text) ? platform::inet_address(ping.destination_text) : 0xFFFFFFFFu;
        // 0 marks a destination that is kept as a name.
        ping.destination_ipv4 = address == 0xFFFFFFFFu ? 0 : address;
        // ADDRESS[:PORT]: a SOCKS server people run is seldom on 1080 alone.
        if (split_host_port(positional[1], ping.socks_server_text, sizeof ping.socks_server_text,
                            &ping.socks.server_port) == PortSplit::Malformed) {
            print_ping_usage();
            std::printf(kMalformedPort, positional[1]);
            return false;
        }
        if (!dotted_text(ping.socks_server_text)) {
            *status = kStatusNoSocksServer;
            return false;
        }
        // Only four numbers 0-255 are an address: inet_addr would make 999.1.1.1 the broadcast address.
        if (!parse_ipv4_address(ping.socks_server_text, &ping.socks.server_address)) {
            std::printf(kInvalidSocksServer, ping.socks_server_text);
            *status = kStatusNoSocksServer;
            return false;
        }
        // Set only after the server text has passed its checks, because this field decides which
        // start routine and which send routine run.
        ping.socks_mode = 'Y';
        ping.destination_name = ping.destination_text;
        if (count >= 3 && !take_data_length(positional[2])) return false;
        if (count >= 4 && !take_packet_count(positional[3])) return false;
    } else {
        // Without the server argument, size and count each stand one position earlier than above.
        if (!resolve_destination(positional[0], status)) return false;
        if (count >= 2 && !take_data_length(positional[1])) return false;
        if (count >= 3 && !take_packet_count(positional[2])) return false;
    }
    // Tested after both branches, so neither mode can go on with more data than the receive buffer
    // was sized for.
    if (ping.data_length > kMaxDataLength) {
        std::fprintf(stderr, kLengthTooLarge, kMaxDataLength);
        return false;
    }
    // A time stamp takes 8 data bytes, the size of DateTime; with a size of 7, requests carry none
    // and no round trips are summarised.
    if (ping.data_length >= 8) ping.timing = 1;
    return true;
}

void apply_socket_options() {
    if (ping.socket_options & platform::kOptionDebug) platform::set_socket_flag(ping.socket, platform::kOptionDebug);
    if (ping.socket_options & platform::kOptionDontRoute) {
        platform::set_socket_flag(ping.socket, platform::kOptionDontRoute);
    }
}

// Each outer pass sends one request, and the inner loop spends the rest of its wait on whatever
// arrives.
int ping_loop(int wait_seconds) {
    ping.wait_seconds = wait_seconds;
    ping.wait_microseconds = 0;
    for (;;) {
        if (platform::end_signal() != 0) return kStatusDone;
        // Tested before sending rather than after, so the last request gets its full wait for a
        // reply. A count of 0 means no limit.
        if (ping.packet_count != 0 && ping.requests_sent >= ping.packet_count) {
            if (ping.replies_received != 0) return kStatusDone;
            // Silence is a failure a script must see, not a finished run.
            std::printf(kNoEchoReply, ping.destination_name, ping.requests_sent);
            return kStatusNoReply;
        }
        // Measured from the request, not from the last datagram: a peer that
        // never falls silent must not hold the next request (or the end) back.
        ping.next_request_at = platform::monotonic_milliseconds() + int64_t{wait_seconds} * 1000;
        if (ping.socks_mode == 'Y') {
            send_relayed_echo_request();
        } else {
            send_echo_request();
        }
        for (;;) {
            // Recomputed for each datagram, so many arrivals share one wait instead of each
            // starting a new one.
            const int64_t left = ping.next_request_at - platform::monotonic_milliseconds();
            if (left <= 0) break;
            int ready = platform::wait_readable_or_end(ping.socket, left);
            // Tested before `ready` is used, so a signal during the wait ends the run whatever the
            // wait returned.
            if (platform::end_signal() != 0) return kStatusDone;
            if (ready == 0) break;
            // A failed wait or receive waits out the rest, so that requests never come faster than the wait.
            if (ready < 0) continue;
            uint32_t sender = 0;
            uint16_t port = 0;
            long n = platform::receive_datagram(ping.socket, ping.receive_buffer, sizeof ping.receive_buffer, &sender,
                                                &port);
            if (n < 0) continue;
            // The cast loses nothing: the buffer holds 4164 bytes, from 60 + 8 + 4096, which is
            // more than the relayed 10 + 8 + 4096 + 28.
            take_datagram(ping.receive_buffer, static_cast<int>(n), sender, port);
        }
    }
}

int run_pelmint(int argc, char** argv) {
    int status = kStatusDone;
    if (!read_ping_command_line(argc, argv, &status)) return status;
    return ping.socks_mode == 'Y' ? start_socks_mode() : start_direct_mode();
}
