// The FTP client's one process-wide record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/address.h"
#include "common/prompts.h"
#include "common/socks.h"
#include "platform/socket.h"
#include "platform/splice.h"

constexpr size_t kReplyBufferSize = 16384;
constexpr size_t kCommandBufferSize = 1024;
constexpr size_t kWordSize = 68;
constexpr size_t kNameSize = 128;
constexpr size_t kNameLineSize = 256;  // a listed name is kept up to 255 bytes
constexpr size_t kSearchPatternSize = 128;
constexpr size_t kCurrentDirectorySize = 256;
constexpr unsigned long kSpliceBlock = 1 << 20;  // as much as the pipe holds
constexpr size_t kFoundNameSize = 256;

// Lost: the server closed the control connection where a reply was expected;
// Reported: the user has been told.
enum class ControlState { Open, Lost, Reported };

// How a data connection's set-up, or one of its steps, ended.
enum class SetupStatus { Done, NoSocket, NoSocksServer, Failed };

// What an interrupted transfer had moved, for its message.
enum class Moved { Nothing, Received, Sent };

// The progress meter of the transfer in progress.
struct ProgressMeter {
    bool active = false;  // standard error is a terminal
    bool shown = false;   // a line stands there
    uint64_t expected = 0;
    int64_t start = 0;  // monotonic milliseconds
    int64_t last = 0;
};

struct FtpClientState {
    char socks_mode = 'N';
    char ftp_server_name[kNameSize] = {};
    char socks_server_text[kNameSize] = {};
    uint32_t ftp_server_address = 0;  // network order; 0 in SOCKS mode for a name
    uint16_t ftp_port = 21;           // network order from start-up on
    uint32_t local_address = 0;       // network order; carried by PORT in direct mode
    platform::Socket control_socket = platform::kNoSocket;
    ServerAddressRecord server_address_record;
    SocksItems socks;  // server address, port 1080, credentials, messages
    char reply[kReplyBufferSize + 1] = {};
    int32_t last_count = 0;  // the bytes in it of the reply last taken: its first line
    char command[kCommandBufferSize] = {};
    ConsoleItems console = {};
    char first_word[kWordSize] = {};
    char argument_word[kWordSize] = {};
    int running = 0;

    // The control connection's reader: bytes received and not yet handed
    // out, and the line last handed out.
    char held_reply[kReplyBufferSize] = {};
    size_t held_start = 0;
    size_t held_length = 0;
    const char* reply_line = nullptr;
    size_t reply_line_length = 0;
    bool control_ended = false;  // a receive found the end: none is made again
    bool quit_sent = false;      // the end that follows is expected
    ControlState control_state = ControlState::Open;
    int commands_sent = 0;       // on the control connection
    int final_replies = 0;       // replies read to their end, but the preliminary (1xx) ones
    int64_t reply_deadline = 0;  // for ReplyWait::UntilDeadline: monotonic milliseconds
    // Owed by an interrupted command whose wait ended before they came: they
    // are taken before the next command's own.
    int late_replies = 0;

    // The data connection.
    platform::Socket data_socket = platform::kNoSocket;
    platform::Socket listening_socket = platform::kNoSocket;
    uint16_t listening_port = 0;  // network order
    uint32_t port_address = 0;    // network order: the control connection's local address
    int64_t port_sent_at = 0;     // milliseconds of the monotonic clock
    uint32_t bind_address = 0;    // as received
    uint16_t bind_port = 0;       // as received
    char port_command[kWordSize] = {};
    SetupStatus setup_status = SetupStatus::Done;  // of the last set-up
    bool server_ready = false;                     // sending: the "150" came before the connection
    bool transfer_announced = false;               // retrieval: the "150" came before the connection

    // Listings.
    char local_file_name[kWordSize] = {};
    // The names of an NLST listing in the order received, each as a flag
    // byte, the name and a zero; grown as the listing needs.
    char* name_list = nullptr;
    size_t name_list_capacity = 0;
    size_t name_list_length = 0;
    int name_count = 0;
    bool name_list_failed = false;  // memory ran out or the limits were passed: later names are not kept
    bool name_list_full = false;    // the limits were passed
    char shown_name[kNameLineSize] = {};
    // The name whose line has not ended yet: it goes on in the next block.
    char name_line[kNameLineSize] = {};
    size_t name_line_length = 0;
    bool name_line_cut = false;
    int completion = 0;  // the closing reply came during the listing
    char saved_completion[kReplyBufferSize] = {};
    size_t saved_completion_length = 0;
    char current_directory[kCurrentDirectorySize] = {};
    char search_pattern[kSearchPatternSize] = {};
    char found_name[kFoundNameSize] = {};

    // Transfers.
    int console_mode = 0;
    uint64_t byte_count = 0;  // 64 bits: files of 4 GiB and more count right
    int64_t announced_size = 0;
    char size_word[kWordSize] = {};
    uint64_t file_size = 0;
    int32_t start_clock = 0;
    int32_t end_clock = 0;
    int local_file = -1;
    // The temporary file beside the local file that a get fills; "" when
    // the bytes go to the target itself.
    char part_name[kWordSize + 8] = {};
    ProgressMeter progress;
    // Ctrl+C during a data command.
    Moved moved = Moved::Nothing;
    bool abort_sent = false;
    int owed_before = 0;  // replies owed when the command began
    // The kernel pipe through which get moves a file's bytes.
    platform::SplicePipe splice_pipe;
    bool splice_ready = false;  // for the file of this transfer
};

extern FtpClientState ftp;

// Back to the initial values (for tests that drive the routines in-process).
void reset_ftp_state();
