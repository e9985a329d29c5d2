// What the lab server reads from its clients, as functions over the bytes
// that have come so far: the session code feeds them from its sockets, the
// fuzz targets from their input.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ipc.h"

namespace lab {

constexpr uint8_t kSocksVersion = 5;
constexpr uint8_t kNoAuthentication = 0;
constexpr uint8_t kUserPassword = 2;
constexpr uint8_t kNoAcceptableMethod = 255;
constexpr uint8_t kConnect = 1, kBind = 2, kUdpAssociate = 3;
constexpr uint8_t kIpv4 = 1, kName = 3, kIpv6 = 4;
// The longest message a client sends on the stream: a sub-negotiation.
constexpr size_t kMaxClientMessage = 2 + 255 + 1 + 255;

// How far a message that has come so far can be taken.
enum class ScanStatus {
    NeedMore,    // `size` bytes in all are needed before it can be told
    Complete,    // the message is the first `size` bytes
    BadVersion,  // the first byte is no version this server speaks
    BadAddress,  // a request with an address type other than 1 and 3
};
struct Scan {
    ScanStatus status;
    size_t size;
};

// Peer-supplied bytes as a quoted text that cannot break a log line.
std::string printable(const uint8_t* bytes, size_t count);

// ------------------------------------------------------------- greeting

struct Greeting {
    uint8_t count = 0;
    const uint8_t* methods = nullptr;  // into the scanned bytes
};
Scan scan_greeting(const uint8_t* data, size_t size, Greeting& greeting);
// The method the server takes: `wanted` when it is offered, else 255.
uint8_t choose_method(const Greeting& greeting, uint8_t wanted);
// "2,0", or "(none)".
std::string method_list(const Greeting& greeting);

// ------------------------------------------------------ sub-negotiation

// User name and password; the kit sends version 5 first, RFC 1929 has 1.
struct UserPassword {
    uint8_t version = 0;
    std::string user;
    std::string password;
};
Scan scan_user_password(const uint8_t* data, size_t size, UserPassword& out);
// Compares both in full, whatever the first gives, and in a time that does
// not tell how much of a secret matched.
bool credentials_match(const UserPassword& given, const std::string& user, const std::string& password);

// -------------------------------------------------------------- request

struct Request {
    uint8_t command = 0;
    uint8_t address_type = 0;
    in_addr address{};  // address type 1
    std::string name;   // address type 3
    uint16_t port = 0;  // network order
    std::string destination_text() const;
};
// BadAddress comes only after the whole of an IPv6 request, at once for an
// unknown address type; the command is not judged here.
Scan scan_request(const uint8_t* data, size_t size, Request& request);
bool known_command(uint8_t command);
const char* command_name(uint8_t command);

// ---------------------------------------------------------- UDP relay

constexpr size_t kUdpHeaderSize = 10, kIcmpHeaderSize = 8, kIpHeaderMin = 20;

struct ClientDatagram {
    in_addr host{};                 // where the echo request goes
    const uint8_t* port = nullptr;  // the header's port, 2 bytes
    const uint8_t* icmp = nullptr;
    size_t icmp_length = 0;
};
// A datagram from the association's client: an echo request behind a UDP
// request header; 0.0.0.0 in the header stands for `named`. Null when it is
// to be relayed, else why it is dropped.
const char* check_client_datagram(const uint8_t* datagram, size_t size, in_addr named, ClientDatagram& out);

// An IP packet of the raw socket: the ICMP message when it is an echo reply.
struct HostReply {
    const uint8_t* icmp = nullptr;
    size_t icmp_length = 0;
};
bool find_echo_reply(const uint8_t* packet, size_t size, HostReply& out);
// The datagram for the client, built in place: the packet lies at
// buffer + kUdpHeaderSize; its echo reply moves to the front of it, behind
// a header naming `from` and the request's `port`. Its length.
size_t wrap_echo_reply(uint8_t* buffer, const HostReply& reply, in_addr from, const uint8_t* port);

// ------------------------------------------------------ control requests

enum class ElementCheck { Ok, UnknownRequest, OutsideSegment };
// Length and offset come from whoever could post: both are checked against
// the segment before a byte of it is read.
ElementCheck check_element(const IpcQueueElement& element, size_t segment_size);

enum class ControlVerb {
    ControlCharacters,     // the text holds control characters other than blanks
    WordCount,             // not one or two words
    EmptyLog,              // -l
    EmptyLogWithArgument,  // -l with a word after it
    Credentials,           // -c [name]
    Profile,               // -p [name]
    Unknown,
};
ControlVerb parse_control_request(const std::string& text, std::string& argument);
// A name from a request may only pick a file beside `start` (the
// --credentials file; empty when there is none); "" picks `start` itself.
bool file_beside(const std::string& start, const std::string& name, std::string& path, std::string& error);

}  // namespace lab
