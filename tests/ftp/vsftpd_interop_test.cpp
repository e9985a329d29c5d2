// The commands without data against a real vsftpd.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/ftp/session.h"
#include "tests/harness/servers.h"

using namespace ftptest;

namespace {

// Runs the client program once against a vsftpd started for the test and checks the session from
// three sides: the whole printed transcript, the directories left on the disk and the server's own
// log. The input text plays the user, its first line answering the name prompt and the others
// typed as commands. The disk and the log are read only after the program has ended.
bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(VsftpdInterop, CommandsWithoutDataAreAccepted) {
    if (!harness::Vsftpd::available()) GTEST_SKIP() << "vsftpd is not installed";
    harness::Vsftpd server(harness::next_loopback_address());
    ASSERT_TRUE(server.start());
    auto r = harness::run_program(kTovarek, {server.address()},
                                  "anonymous\npwd\ncd pub\nmkd kept\nmkd gone\nrmd gone\n"
                                  "sys\nhelp\nsite help\nbin\nasc\ncd nowhere\nbye\n");
    // The two 550 refusals, for "site help" and "cd nowhere", must not turn into a failing status.
    EXPECT_EQ(r.status, 0);
    // The whole output is compared, so the 3.0.3 greeting and the help list tie the test to that
    // server's wording.
    EXPECT_EQ(r.out, direct_banner() +
                         "220 (vsFTPd 3.0.3)\r\n"
                         "enter user name: 230 Login successful.\r\n"
                         "ftp> 257 \"/\" is the current directory\r\n"
                         "ftp> 250 Directory successfully changed.\r\n"
                         "ftp> 257 \"/pub/kept\" created\r\n"
                         "ftp> 257 \"/pub/gone\" created\r\n"
                         "ftp> 250 Remove directory operation successful.\r\n"
                         "215 UNIX Type: L8\r\n"
                         "ftp> 214-The following commands are recognized.\r\n"
                         " ABOR ACCT ALLO APPE CDUP CWD  DELE EPRT EPSV FEAT HELP LIST MDTM MKD\r\n"
                         " MODE NLST NOOP OPTS PASS PASV PORT PWD  QUIT REIN REST RETR RMD  RNFR\r\n"
                         " RNTO SITE SIZE SMNT STAT STOR STOU STRU SYST TYPE USER XCUP XCWD XMKD\r\n"
                         " XPWD XRMD\r\n"
                         "214 Help OK.\r\n"
                         "ftp> 550 Permission denied.\r\n"
                         "ftp> 200 Switching to Binary mode.\r\n"
                         "ftp> 200 Switching to ASCII mode.\r\n"
                         "ftp> 550 Failed to change directory.\r\n"
                         "ftp> 221 Goodbye.\r\n");
    // The replies only tell what the server claims; these look at the directories themselves.
    EXPECT_TRUE(is_directory(server.pub() + "/kept"));
    EXPECT_FALSE(is_directory(server.pub() + "/gone"));
    std::string log = server.log();
    // The log shows what was sent, not typed: "sys" must arrive as SYST and "bye" as QUIT.
    for (const char* line : {"\"SYST\"", "\"HELP\"", "\"RMD gone\"", "\"QUIT\""}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << " missing from the server's log";
    }
}

}  // namespace
