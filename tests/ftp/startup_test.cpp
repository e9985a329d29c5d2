// The command line, the banner and reaching the server directly.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/ftp/session.h"

using namespace ftptest;
using harness::run_program;

namespace {

// "Error %d calling gethostbyname(%d)\n" with any numbers, and nothing else.
bool is_resolver_error(const std::string& out) {
    int error = 0, resolver_error = 0, used = -1;
    std::sscanf(out.c_str(), "Error %d calling gethostbyname(%d)\n%n", &error, &resolver_error, &used);
    return used == static_cast<int>(out.size()) && out.back() == '\n' && resolver_error > 0;
}

const std::string kUsage =
    "\nUsage: tovarek Destination [IP_adress]  \n"
    "\nWhere: \n"
    "       Destination : is the destination address \n"
    "                     or host name \n "
    "       IP_address  : is the address of your ZelkD server \n"
    "                     optional (to be specified if required)\n\n"
    " subcommands : \n "
    "       - ? : to get help message \n "
    "       - asc : to set transfer mode to text \n "
    "       - bin : to set transfer mode to image \n "
    "       - bye : to quit \n "
    "       - cd dir_name :  to change the remote directory \n "
    "       - dir [file_name_mask] : to list remote directory \n "
    "       - del file_name : to erase a remote file \n "
    "       - ebc : to set transfer mode to ebcdic \n "
    "       - get file_name [con]: to get a remote file [to display] \n "
    "       - help : to get remote help \n "
    "       - lcd : to change local directory \n "
    "       - ldir [file_name_mask] : to list local directory \n "
    "       - lpwd : to view local directory name \n "
    "       - ls [file_name_mask] : to list file names \n "
    "       - mdel file_name_mask : to erase files on the server \n "
    "       - mget file_name_mask : to get files from the server \n "
    "       - mkd dir_name : to create a directory \n "
    "       - mput file_name_mask : to put files on the server \n "
    "       - put file_name : to put a file on the server\n "
    "       - pwd : to view the remote directory name \n "
    "       - qui : to quit \n "
    "       - rmd dir_name : to remove a directory \n "
    "       - sys : to get system info \n ";

TEST(CommandLine, UsageTextAndStatusZero) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-x"},
        {"?"},
        {"?host"},
        {"host", "1.2.3.4", "extra"},
        {"-x", "1.2.3.4"},
        {"host", "name.example"},
        {"host", "1.2.3.4a"},
        {std::string(128, 'a')},
        {"host", std::string(128, '1')},
    };
    for (const auto& args : cases) {
        auto r = run_program(kTovarek, args);
        EXPECT_EQ(r.out, kUsage) << "args: " << testing::PrintToString(args);
        EXPECT_EQ(r.status, 0);
    }
}

TEST(CommandLine, ArgumentOf127CharactersIsTaken) {
    // The longest name the fields hold; it does not resolve (in a namespace
    // without network, so no query leaves the machine).
    if (!harness::program_exists("/usr/bin/unshare")) GTEST_SKIP() << "no unshare";
    auto r = run_program("/usr/bin/unshare", {"-n", kTovarek, std::string(127, 'a')});
    EXPECT_TRUE(is_resolver_error(r.out)) << r.out;
    EXPECT_EQ(r.status, 4);
}

TEST(CommandLine, UnresolvableNameEndsWithStatusFour) {
    if (!harness::program_exists("/usr/bin/unshare")) GTEST_SKIP() << "no unshare";
    auto r = run_program("/usr/bin/unshare", {"-n", kTovarek, "nothing.invalid"});
    EXPECT_TRUE(is_resolver_error(r.out)) << r.out;
    EXPECT_EQ(r.status, 4);
}

// Directly, digits and dots that are no address are looked up as a name
// (here in a namespace without network: no query leaves the machine).
TEST(CommandLine, MistypedAddressIsLookedUpAsAName) {
    if (!harness::program_exists("/usr/bin/unshare")) GTEST_SKIP() << "no unshare";
    for (const std::string text : {"127.0.60.256", "1.2.3.4.", "300.1.1.1"}) {
        auto r = run_program("/usr/bin/unshare", {"-n", kTovarek, text});
        EXPECT_TRUE(is_resolver_error(r.out)) << text << ": " << r.out;
        EXPECT_EQ(r.status, 4);
    }
}

// A SOCKS server must be an address: a mistyped one is said, and nothing
// is asked or connected.
TEST(CommandLine, MistypedSocksServerIsSaid) {
    for (const std::string text : {"999.1.1.1", "127.0.0", "1.2.3.4.5", "1..2.3"}) {
        auto r = run_program(kTovarek, {"127.1.2.3", text});
        EXPECT_EQ(r.out, "Invalid SOCKS server address " + text + " \n");
        EXPECT_EQ(r.status, 0);
    }
}

// HOST:PORT and ADDRESS:PORT take a port of 1 to 65535 in decimal digits
// only; anything else is named after the usage text, and nothing is tried.
TEST(CommandLine, MalformedPortIsNamedAfterTheUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {"127.1.2.3:"},
        {"127.1.2.3:0"},
        {"127.1.2.3:65536"},
        {"127.1.2.3:+21"},
        {"127.1.2.3:21x"},
        {"ftp.example:100000"},
        {"127.1.2.3", "127.0.0.1:"},
        {"127.1.2.3", "127.0.0.1:-1"},
        {"127.1.2.3:21", "127.0.0.1:1080:1"},
    };
    for (const auto& args : cases) {
        auto r = run_program(kTovarek, args);
        const std::string& bad = args.size() == 2 && args[0].find(':') != std::string::npos ? args[1] : args.back();
        EXPECT_EQ(r.out, kUsage + "The port of " + bad + " is not a number from 1 to 65535 \n")
            << testing::PrintToString(args);
        EXPECT_EQ(r.status, 0);
    }
}

TEST(Connection, FtpServerOnItsOwnPort) {
    std::string addr = harness::next_loopback_address();
    harness::ScriptedPeer peer(addr, 2121);
    script_login(peer);
    peer.receive_until("\r\n").send(kGoodbye);
    peer.start();
    auto r = run_program(kTovarek, {addr + ":2121"}, "anonymous\nbye\n");
    EXPECT_EQ(peer.failure(), "");
    EXPECT_EQ(peer.received(), kLoginSent + "quit\r\n");
    EXPECT_EQ(r.out, direct_banner() + login_output() + kGoodbye);
    EXPECT_EQ(r.status, 0);
}

TEST(Connection, UnreachableServerInDirectMode) {
    std::string addr = harness::next_loopback_address();
    auto r = run_program(kTovarek, {addr});
    EXPECT_EQ(r.out, direct_banner() + "Sorry FTP server " + addr + " can not be reached... \n");
    EXPECT_EQ(r.status, 4);
}

TEST(Connection, SocksServerZeroShowsWhenSocksIsUsed) {
    // SOCKS mode with no SOCKS server: the banner explains the second argument,
    // the destination name is not looked up, and no one answers on port 1080
    // of 0.0.0.0 in a namespace of our own. Its interfaces have no address,
    // so the local address stays all ones.
    if (!harness::program_exists("/usr/bin/unshare")) GTEST_SKIP() << "no unshare";
    auto r = run_program("/usr/bin/unshare", {"-n", kTovarek, "ftp.nowhere.invalid", "0.0.0.0"}, "n\n");
    EXPECT_EQ(r.out,
              "Socksified FTP command to test Socks Version 5 protocols \n"
              "Socks is only used when you specify the IP address of the ZelkD server \n"
              "as second parameter. By sample : tovarek ftp.example.org 192.0.2.10 \n"
              "Local address for PORT command is : 255.255.255.255 \n"
              "enter Y for userid/password authentication: "
              "Sorry zelkd gateway 0.0.0.0 can not be reached... \n");
    EXPECT_EQ(r.status, 4);
}

}  // namespace
