/*
 * Checks and takes apart the bytes of SOCKS messages, ICMP packets and control requests, without
 * any input, output or shared state. The scan functions accept a buffer that may hold just the
 * start of a message: they ask for more until it is whole, and the caller reads on and scans again
 * from the first byte. A greeting, a client datagram and a host reply keep pointers into the
 * caller's buffer, so that buffer must stay unchanged while they are used.
 */
#include "lab/parse.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace lab {

namespace {

constexpr uint8_t kEchoReply = 0, kEchoRequest = 8;
constexpr size_t kMaxFileName = 255;

// The size is the total the buffer must reach, counted from the start of the message, not the
// number of bytes still to come.
Scan need(size_t size) { return {ScanStatus::NeedMore, size}; }

// Goes through every given byte without stopping at the first difference, so the time taken does
// not show where a guess went wrong. Differences are only ever added: "abab" against "ab" matches
// byte for byte because the index wraps, but the unequal lengths have already set the result to 1.
bool same_secret(const std::string& given, const std::string& expected) {
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (size_t i = 0; i < given.size(); ++i) {
        // An empty expected value needs its own case, since the remainder by zero is undefined.
        unsigned char e = expected.empty() ? 0 : static_cast<unsigned char>(expected[i % expected.size()]);
        difference |= static_cast<unsigned char>(static_cast<unsigned char>(given[i]) ^ e);
    }
    return difference == 0;
}

// Splits on blanks; false when the text holds other control characters.
bool split_words(const std::string& text, std::vector<std::string>& words) {
    std::string word;
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and be taken for control
        // characters. As unsigned values they pass, so UTF-8 names are accepted.
        auto byte = static_cast<unsigned char>(c);
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else if (byte < 0x20 || byte == 0x7f) {
            return false;
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return true;
}

}  // namespace

std::string printable(const uint8_t* bytes, size_t count) {
    std::string out = "\"";
    for (size_t i = 0; i < count; ++i) {
        uint8_t c = bytes[i];
        // The quote and the backslash are escaped too, so the result stays on one line and can be
        // read back without doubt: the bytes 61 0a become "a\x0a".
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    out += '"';
    return out;
}

Scan scan_greeting(const uint8_t* data, size_t size, Greeting& greeting) {
    if (size < 2) return need(2);
    // The version is checked before the method count is used, so a client speaking another
    // protocol is turned away without waiting for bytes that may not come.
    if (data[0] != kSocksVersion) return {ScanStatus::BadVersion, 2};
    // The bytes 05 02 00 02 announce two methods, so the message is 2 + 2 = 4 bytes long. A count
    // of zero is complete at 2 bytes and leaves choose_method nothing to accept.
    size_t total = 2 + static_cast<size_t>(data[1]);
    if (size < total) return need(total);
    greeting.count = data[1];
    greeting.methods = data + 2;
    return {ScanStatus::Complete, total};
}

uint8_t choose_method(const Greeting& greeting, uint8_t wanted) {
    for (size_t i = 0; i < greeting.count; ++i) {
        if (greeting.methods[i] == wanted) return wanted;
    }
    return kNoAcceptableMethod;
}

std::string method_list(const Greeting& greeting) {
    std::string offered;
    for (size_t i = 0; i < greeting.count; ++i) {
        if (i > 0) offered += ',';
        offered += std::to_string(greeting.methods[i]);
    }
    return offered.empty() ? "(none)" : offered;
}

Scan scan_user_password(const uint8_t* data, size_t size, UserPassword& out) {
    if (size < 2) return need(2);
    // The version byte may be 1, as the user name and password exchange defines it, or the SOCKS
    // version itself. The caller finds in out.version which one came.
    if (data[0] != 1 && data[0] != kSocksVersion) return {ScanStatus::BadVersion, 2};
    size_t user_end = 2 + static_cast<size_t>(data[1]);
    if (size < user_end) return need(user_end);
    if (size < user_end + 1) return need(user_end + 1);
    // The password length sits right after the name, at user_end. For user "bob" and password
    // "pw", user_end is 2 + 3 = 5 and total is 5 + 1 + 2 = 8.
    size_t total = user_end + 1 + static_cast<size_t>(data[user_end]);
    if (size < total) return need(total);
    out.version = data[0];
    out.user.assign(reinterpret_cast<const char*>(data + 2), data[1]);
    out.password.assign(reinterpret_cast<const char*>(data + user_end + 1), data[user_end]);
    return {ScanStatus::Complete, total};
}

bool credentials_match(const UserPassword& given, const std::string& user, const std::string& password) {
    // Both are compared, whatever the first gives.
    bool user_matches = same_secret(given.user, user);
    bool password_matches = same_secret(given.password, password);
    return user_matches && password_matches;
}

// The command and address type are filled in as soon as four bytes are there, even if the result
// is then NeedMore or BadAddress. Address and port stay in network order.
Scan scan_request(const uint8_t* data, size_t size, Request& request) {
    if (size < 4) return need(4);
    if (data[0] != kSocksVersion) return {ScanStatus::BadVersion, 4};
    request.command = data[1];
    request.address_type = data[3];
    size_t port_at = 0;
    if (request.address_type == kIpv4) {
        if (size < 8) return need(8);
        std::memcpy(&request.address, data + 4, 4);
        port_at = 8;
    } else if (request.address_type == kName) {
        if (size < 5) return need(5);
        // A name has a length byte in front: "host" gives name_end = 5 + 4 = 9, and with the port
        // the request is 11 bytes long.
        size_t name_end = 5 + static_cast<size_t>(data[4]);
        if (size < name_end) return need(name_end);
        request.name.assign(reinterpret_cast<const char*>(data + 5), data[4]);
        port_at = name_end;
    } else if (request.address_type == kIpv6) {
        if (size < 20) return need(20);
        if (size < 22) return need(22);
        // An IPv6 request is refused only once it is all there, 4 + 16 + 2 = 22 bytes. For an
        // unknown type the length cannot be known, so the answer comes after 4.
        return {ScanStatus::BadAddress, 22};
    } else {
        return {ScanStatus::BadAddress, 4};
    }
    if (size < port_at + 2) return need(port_at + 2);
    std::memcpy(&request.port, data + port_at, 2);
    return {ScanStatus::Complete, port_at + 2};
}

bool known_command(uint8_t command) { return command == kConnect || command == kBind || command == kUdpAssociate; }

const char* command_name(uint8_t command) {
    switch (command) {
    case kConnect: return "CONNECT";
    case kBind: return "BIND";
    case kUdpAssociate: return "UDP ASSOCIATE";
    }
    return "unknown command";
}

std::string Request::destination_text() const {
    std::string host;
    if (address_type == kName) {
        host = printable(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    } else {
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &address, text, sizeof text);
        host = text;
    }
    return host + ":" + std::to_string(ntohs(port));
}

// Returns null when the datagram is good and otherwise the reason, with out left untouched.
const char* check_client_datagram(const uint8_t* d, size_t size, in_addr named, ClientDatagram& out) {
    if (size < kUdpHeaderSize) return "shorter than the 10-byte header";
    if (d[0] != 0 || d[1] != 0) return "reserved bytes not 0";
    if (d[2] != 0) return "fragment number not 0";
    if (d[3] != 1) return "address type not 1";
    const uint8_t* icmp = d + kUdpHeaderSize;
    size_t icmp_length = size - kUdpHeaderSize;
    if (icmp_length < kIcmpHeaderSize) return "ICMP message shorter than 8 bytes";
    if (icmp[0] != kEchoRequest || icmp[1] != 0) return "not an ICMP echo request";
    in_addr host{};
    std::memcpy(&host, d + 4, 4);
    if (host.s_addr == INADDR_ANY) host = named;
    if (host.s_addr == INADDR_ANY) return "no destination address";
    out.host = host;
    out.port = d + 8;
    out.icmp = icmp;
    out.icmp_length = icmp_length;
    return nullptr;
}

bool find_echo_reply(const uint8_t* packet, size_t size, HostReply& out) {
    if (size < kIpHeaderMin || packet[0] >> 4 != 4) return false;
    // The low four bits count the header in 32-bit words: 0x45 gives 5 * 4 = 20 bytes, and 0x4f
    // gives 60 with options. Values below 5 are refused by the next test.
    size_t header_length = static_cast<size_t>(packet[0] & 0x0f) * 4;
    if (header_length < kIpHeaderMin || size < header_length + kIcmpHeaderSize) return false;
    const uint8_t* icmp = packet + header_length;
    // The raw socket sees every ICMP message of the host, our own requests included.
    if (icmp[0] != kEchoReply) return false;
    out.icmp = icmp;
    out.icmp_length = size - header_length;
    return true;
}

size_t wrap_echo_reply(uint8_t* buffer, const HostReply& reply, in_addr from, const uint8_t* port) {
    // memmove allows reply.icmp to lie in the same buffer: a message at offset 20, behind an IP
    // header, moves to offset 10 over itself. It goes before the header is written, which fills
    // the first 10 bytes. The buffer needs room for icmp_length + 10 bytes, and port must not
    // point into the part overwritten here.
    std::memmove(buffer + kUdpHeaderSize, reply.icmp, reply.icmp_length);
    buffer[0] = 0;
    buffer[1] = 0;
    buffer[2] = 0;
    buffer[3] = 1;
    std::memcpy(buffer + 4, &from, 4);
    std::memcpy(buffer + 8, port, 2);
    return kUdpHeaderSize + reply.icmp_length;
}

ElementCheck check_element(const IpcQueueElement& element, size_t segment_size) {
    if (element.request != kIpcControlRequest) return ElementCheck::UnknownRequest;
    // The length is compared with what is left after the offset, because offset + length could
    // overflow. In a 4096-byte segment, offset 4000 leaves 96 bytes, so a length of 100 is
    // refused.
    if (element.offset > segment_size || element.length > segment_size - element.offset) {
        return ElementCheck::OutsideSegment;
    }
    return ElementCheck::Ok;
}

ControlVerb parse_control_request(const std::string& text, std::string& argument) {
    std::vector<std::string> words;
    argument.clear();
    if (!split_words(text, words)) return ControlVerb::ControlCharacters;
    // There is no quoting, so a file name with a blank in it counts as two words.
    if (words.empty() || words.size() > 2) return ControlVerb::WordCount;
    const std::string& verb = words[0];
    if (words.size() > 1) argument = words[1];
    if (verb == "-l") return argument.empty() ? ControlVerb::EmptyLog : ControlVerb::EmptyLogWithArgument;
    // The argument may be empty for -c and -p; file_beside takes an empty name to mean the
    // start-up file itself.
    if (verb == "-c") return ControlVerb::Credentials;
    if (verb == "-p") return ControlVerb::Profile;
    return ControlVerb::Unknown;
}

bool file_beside(const std::string& start, const std::string& name, std::string& path, std::string& error) {
    if (start.empty()) {
        error = "the server was not started with --credentials";
        return false;
    }
    if (name.empty()) {
        path = start;
        return true;
    }
    // Without a slash and without "." or "..", the name can only be an entry of the start-up
    // file's own directory.
    if (name == "." || name == ".." || name.find('/') != std::string::npos || name.size() > kMaxFileName) {
        error = printable(reinterpret_cast<const uint8_t*>(name.data()), name.size()) +
                " is not a plain file name in the directory of the --credentials file";
        return false;
    }
    size_t slash = start.rfind('/');
    // With start "/etc/lab/users" and name "night" the path is "/etc/lab/night". A start without a
    // slash lies in the current directory, so the name is used alone.
    path = slash == std::string::npos ? name : start.substr(0, slash + 1) + name;
    return true;
}

}  // namespace lab
