// The listing and sending variants of the data connection set-up, driven
// in-process (their commands come with later subcommands): which replies
// are shown, which end the wait, and the "150" that comes before the
// connection.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ftp/client_state.h"
#include "ftp/data_connection.h"
#include "platform/net.h"
#include "tests/ftp/data_session.h"

using namespace ftptest;

namespace {

// Everything written to standard output while it lives.
class CapturedOutput {
  public:
    // Flush first, so that text already buffered by stdio goes to the old output and not into the
    // capture. The redirection works on descriptor 1 itself, so direct writes are caught as well
    // as printf. mkstemp replaces the six X in path_ in place, which is why path_ is a writable
    // array.
    CapturedOutput() {
        std::fflush(stdout);
        saved_ = dup(1);
        std::snprintf(path_, sizeof path_, "/tmp/sockskit-output-XXXXXX");
        int fd = mkstemp(path_);
        // After dup2 descriptor 1 keeps the file open on its own, so fd can be closed at once.
        dup2(fd, 1);
        close(fd);
    }
    // Call it once: it gives descriptor 1 back, closes the saved copy and removes the file. The
    // flush must come before dup2, or text still buffered would go to the restored output and be
    // lacking in the result.
    std::string finish() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        std::string text = harness::read_file(path_);
        unlink(path_);
        return text;
    }

  private:
    int saved_ = -1;
    char path_[64];
};

// A row with one reply is a refused PORT: the server script then waits for no transfer command,
// and none may arrive.
struct Case {
    const char* name;
    DataVariant variant;
    std::vector<std::string> replies;  // to PORT, then (when it is accepted) to the transfer command
    bool connects;                     // the server connects, after its last reply
    bool result;
    std::string shown;
    bool server_ready;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kRefused = "500 Illegal PORT command.\r\n";

// The first two rows differ in the variant alone: after the same 500, Listing shows just
// kPortFailed, while Sending shows the server's line before it.
const Case kCases[] = {
    {"ListingHidesARefusedPort", DataVariant::Listing, {kRefused}, false, false, kPortFailed, false},
    {"SendingShowsARefusedPort", DataVariant::Sending, {kRefused}, false, false, kRefused + kPortFailed, false},
    {"ListingRefusalBeforeTheConnection",
     DataVariant::Listing,
     {kPortOk, "425 Use PORT or PASV first.\r\n"},
     false,
     false,
     kPortOk + "425 Use PORT or PASV first.\r\n" + kNoConnection,
     false},
    {"ListingPreliminaryReplyBeforeTheConnection",
     DataVariant::Listing,
     {kPortOk, "150 Here comes the directory listing.\r\n"},
     true,
     true,
     kPortOk + "150 Here comes the directory listing.\r\n",
     false},
    {"SendingPreliminaryReplyBeforeTheConnection",
     DataVariant::Sending,
     {kPortOk, "150 Ok to send data.\r\n"},
     true,
     true,
     kPortOk + "150 Ok to send data.\r\n",
     true},
    {"SendingRefusalBeforeTheConnection",
     DataVariant::Sending,
     {kPortOk, "553 Could not create file.\r\n"},
     false,
     false,
     kPortOk + "553 Could not create file.\r\n" + kNoConnection,
     false},
};

class SetUpVariant : public testing::TestWithParam<Case> {};

TEST_P(SetUpVariant, ShowsAndWaitsAsItsVariantSays) {
    const Case& c = GetParam();
    std::string addr = harness::next_loopback_address();
    Stage stage;
    Stage::Party& server = stage.accepted_on(addr, 21);
    // Ends in CR LF already, since the same string is put in ftp.command, awaited by the dialing
    // party and compared with what the server received.
    const std::string command = c.variant == DataVariant::Listing ? "NLST\r\n" : "STOR x\r\n";
    server.receive_line().send(c.replies[0]);
    if (c.replies.size() > 1) server.receive_line().send(c.replies[1]);
    if (c.connects) {
        // Connects only once the reply is on its way to the client.
        stage.dialing_port_of(server).after(server, command).after_sent(server, c.replies.back()).until_closed();
    }
    ASSERT_TRUE(stage.start());

    // The client's state is global and shared by all rows in this process, so each row starts by
    // resetting it.
    reset_ftp_state();
    ftp.socks_mode = 'N';
    ftp.local_address = platform::inet_address("127.0.0.1");
    ftp.control_socket = platform::tcp_socket();
    ASSERT_EQ(platform::connect_ipv4(ftp.control_socket, platform::inet_address(addr.c_str()), 21), 0);
    // The extra byte is the terminating NUL: "NLST\r\n" is 6 characters, so 7 bytes are copied.
    std::memcpy(ftp.command, command.c_str(), command.size() + 1);
    // The capture spans the call alone; an assertion made inside it would write its message into
    // the captured text.
    CapturedOutput output;
    bool result = open_data_connection(c.variant);
    std::string shown = output.finish();
    // Both sockets are closed before join(), because the dialing party's script ends only when its
    // connection is closed.
    close_data_sockets();
    platform::close_socket(ftp.control_socket);

    EXPECT_TRUE(stage.join());
    EXPECT_EQ(stage.failures(), "");
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(ftp.server_ready, c.server_ready);
    std::string port = ftp.port_command;
    EXPECT_EQ(server.received(), port + (c.replies.size() > 1 ? command : ""));
}

INSTANTIATE_TEST_SUITE_P(Rows, SetUpVariant, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
