// Everything pelmint shows, and the statuses it ends with. The SOCKS
// exchange's own texts are in common/socks_texts.h.
#pragma once

// ------------------------------------------------------------------ statuses

inline constexpr int kStatusDone = 0;           // the packet count reached with replies, or the end by signal noted
inline constexpr int kStatusNoSocksServer = 0;  // a SOCKS server text that is no address
inline constexpr int kStatusUsage = 1;          // the command line, or a host that does not resolve
inline constexpr int kStatusNoReply = 1;        // the packet count reached without one echo reply
inline constexpr int kStatusSocksRefused = 4;   // the negotiation or the UDP ASSOCIATE reply failed
inline constexpr int kStatusSocksUnreachable = 4;
inline constexpr int kStatusNoSocket = 5;
inline constexpr int kStatusNoIcmp = 10;

// ------------------------------------------------------------- command line

// One formatted write each; the first takes the program name.
inline constexpr char kUsageFirst[] = "Usage:  %s [-?drv] <host> [zelkd_addr] [size [packets]]\n\nWhere:\n";
inline constexpr const char* kUsageRest[] = {
    "d          - Turn debug on.\n",
    "r          - Bypass the normal routing tables.\n",
    "v          - Verbose output. Include all ICMP packets received.\n",
    "host       - Destination.\n",
    "zelkd_addr - IP address of socks server \n",
    "             Specify the address to get socks support \n",
    "             Otherwise it is a standard ping command \n",
    "             Delay between ping is 3 sec. if socksified \n",
    "size       - The size of data portion of the packet.\n",
    "packets    - The number of Echo Request packets to send.\n",
};

inline constexpr char kUnknownHost[] = "%s: unknown host %s\n";
inline constexpr char kLengthNotPositive[] = "length must be positive integer\n";
inline constexpr char kCountNotPositive[] = "number of packets must be positive integer\n";
inline constexpr char kLengthTooLarge[] = "packet size can't be larger %d\n";  // on standard error

// ------------------------------------------------------------------ start-up

inline constexpr char kUnknownProtocol[] = "icmp: unknown protocol\n";  // on standard error
// On standard error: the program name, then the error report for the label.
inline constexpr char kProgramPrefix[] = "%s: ";
inline constexpr char kSocketLabel[] = "socket";
inline constexpr char kBanner[] = "PING %s: %d data bytes\n";

// --------------------------------------------------------------- association

inline constexpr char kSendingAssociate[] = "sending Socks V5 UDP associate command \n";
inline constexpr char kAssociateReceiving[] = "UDP associate receiving %d bytes in answer \n";
inline constexpr char kAssociateInvalid[] = "Socks V5 invalid UDP Associate answer \n";
inline constexpr char kAssociateNegative[] = "Socks V5 negative answer on UDP Associate command \n";
inline constexpr char kAssociateNotIpv4[] = "Only IP address V4 supported on UDP Associate answer\n";
inline constexpr int kAssociateWaitSeconds = 50;
inline constexpr char kNoAssociateReply[] = "No UDP ASSOCIATE reply within 50 seconds \n";
inline constexpr char kAssociateBindFailure[] = "UDP Associate: bind failure ... errno = %d \n";

// ---------------------------------------------------------------- the echoes

inline constexpr char kPacketTooShort[] = "packet too short (%d bytes) from %s\n";
inline constexpr char kBytesFrom[] = "%d bytes from %s: ";
inline constexpr char kIcmpType[] = "icmp_type=%d (%s)\n";
inline constexpr char kDumpLine[] = "x%2.2x: x%8.8lx\n";
inline constexpr char kIcmpCode[] = "icmp_code=%d\n";
inline constexpr char kIcmpSequence[] = "icmp_seq=%d. ";
inline constexpr char kRoundTrip[] = "time=%ld. ms\n";
inline constexpr char kLineEnd[] = "\n";
inline constexpr char kNotOurEcho[] = "it was not our echo... \n";
inline constexpr char kSendtoLabel[] = "sendto";
inline constexpr char kWroteDirect[] = "%s: wrote %s %d chars, ret=%d, errno=%d \n";
inline constexpr char kWroteRelayed[] = "%s: wrote %s %d chars, ret=%d\n";

// The ICMP type names, by type number; any other number is out of range.
inline constexpr const char* kIcmpTypeNames[] = {
    "Echo Reply",
    "ICMP 1",
    "ICMP 2",
    "Dest Unreachable",
    "Source Quence",
    "Redirect",
    "ICMP 6",
    "ICMP 7",
    "Echo",
    "ICMP 9",
    "ICMP 10",
    "Time Exceeded",
    "Parameter Problem",
    "Timestamp",
    "Timestamp Reply",
    "Info Request",
    "Info Reply",
};
inline constexpr char kIcmpTypeOutOfRange[] = "OUT-OF-RANGE";

// ----------------------------------------------------------------- summary

// When the packet count is reached and nothing came back.
inline constexpr char kNoEchoReply[] = "no echo reply from %s: %d requests sent\n";
inline constexpr char kSummaryTitle[] = "\n----%s PING Statistics----\n";
inline constexpr char kTransmitted[] = "%d packets transmitted, ";
inline constexpr char kReceived[] = "%d packets received, ";
inline constexpr char kLoss[] = "%d%% packet loss";
inline constexpr char kRoundTripSummary[] = "round-trip (ms)  min/avg/max = %ld/%ld/%ld\n";
