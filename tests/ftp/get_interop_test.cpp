// get from a real vsftpd: directly, through Dante's BIND and through the lab
// server's BIND. Every file must arrive byte for byte.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/ftp/data_session.h"
#include "tests/harness/servers.h"

using namespace ftptest;
using harness::SocksServer;

namespace {

// The way the data connection takes; it also picks which SOCKS server, if any, the test starts.
enum class Path { Direct, Dante, Lab };

// The result becomes the suffix of the test's name, so it must be unique and made of letters,
// digits or underscores.
std::string path_name(Path p) {
    switch (p) {
    case Path::Direct: return "Direct";
    case Path::Dante: return "DanteBind";
    default: return "LabBind";
    }
}

// The bytes differ from run to run, so the caller must keep the string to compare against.
std::string random_bytes(size_t count) {
    std::ifstream in("/dev/urandom", std::ios::binary);
    std::string s(count, '\0');
    in.read(s.data(), static_cast<std::streamsize>(count));
    return s;
}

class GetInterop : public testing::TestWithParam<Path> {};

// The typed commands and the expected console text grow side by side, one step at a time, and the
// program then runs once over the whole script. A change to one string needs the matching change
// to the other.
TEST_P(GetInterop, FilesArriveByteForByte) {
    const Path path = GetParam();
    if (!harness::Vsftpd::available()) GTEST_SKIP() << "vsftpd is not installed";
    std::unique_ptr<SocksServer> socks;
    // For Direct the pointer stays null, and the later checks of socks rely on that to choose
    // arguments, banner and log check.
    if (path != Path::Direct) {
        auto kind = path == Path::Dante ? SocksServer::Dante : SocksServer::Lab;
        if (!SocksServer::available(kind)) GTEST_SKIP() << SocksServer::name(kind) << " is not installed";
        socks = std::make_unique<SocksServer>(kind, harness::next_loopback_address());
        ASSERT_TRUE(socks->start());
    }
    harness::Vsftpd server(harness::next_loopback_address());
    ASSERT_TRUE(server.start());
    harness::TempDir local;

    struct File {
        std::string name, content;
    };
    // The sizes take in nothing, a single byte, and both sides of 16384 (2 to the 14th). The order
    // matters: files[4], which is f16385, is used again below for the copy.
    const std::vector<File> files = {
        {"empty", ""},
        {"one", "x"},
        {"f750", harness::pattern_bytes(750, 1)},
        {"f16384", harness::pattern_bytes(16384, 2)},
        {"f16385", harness::pattern_bytes(16385, 3)},
        {"f4000000", harness::pattern_bytes(4000000, 4)},
        {"random", random_bytes(1000003)},
    };
    // Binary mode must be set before the first get, or the server could change line ends and the
    // sizes and contents would no longer match.
    std::string typed = "anonymous\ncd pub\nbin\n";
    std::string expected =
        "220 (vsFTPd 3.0.3)\r\nenter user name: 230 Login successful.\r\n"
        "ftp> 250 Directory successfully changed.\r\n"
        "ftp> 200 Switching to Binary mode.\r\nftp> ";
    // The report of the received file comes before the server's closing reply, and each round ends
    // with the prompt for the next command.
    for (const File& f : files) {
        harness::write_file(server.pub() + "/" + f.name, f.content);
        typed += "get " + f.name + "\n";
        expected += kPortOk + opening(f.name, f.content.size()) + report(f.name, f.content.size()) + kTransferComplete +
                    "ftp> ";
    }
    // A text on the console, and a local name of its own.
    std::string notes;
    // The lines end in CR LF already, so a binary transfer can be expected on the console
    // unchanged. The size is 9 x 8 + 90 x 9 + 10 = 892 bytes.
    for (int line = 1; line <= 100; ++line) notes += "line " + std::to_string(line) + "\r\n";
    harness::write_file(server.pub() + "/notes", notes);
    // With "con" as the local name the contents appear between the 150 line and the report. With
    // "copy" only the local file's name changes: the report still names f16385.
    typed += "get notes con\nget f16385 copy\nbye\n";
    expected += kPortOk + opening("notes", notes.size()) + notes + report("notes", notes.size()) + kTransferComplete +
                "ftp> " + kPortOk + opening("f16385", 16385) + report("f16385", 16385) + kTransferComplete + "ftp> " +
                "221 Goodbye.\r\n";

    std::vector<std::string> args = {server.address()};
    std::string banner = direct_banner();
    if (socks) {
        args.push_back(socks->address());
        // The answer to the authentication question has to come before the login name, because the
        // program asks it first.
        typed = "n\n" + typed;
        banner = socks_banner(socks->address()) + kAuthQuestion;
    }
    auto r = harness::run_program(kTovarek, args, typed, 60000, local.path());
    EXPECT_EQ(r.status, 0);
    // Only the program's output is masked; the text from report() already has the masked form.
    EXPECT_EQ(mask_reports(r.out), banner + expected) << server.log();
    for (const File& f : files) {
        // Compared inside EXPECT_TRUE so that a failure prints the name and not megabytes of
        // content.
        EXPECT_TRUE(harness::read_file(local.file(f.name)) == f.content) << f.name << " differs";
    }
    // Comparing contents with "" does not prove that a file exists, so it is opened here.
    EXPECT_TRUE(std::ifstream(local.file("empty")).good()) << "the empty file was not made";
    EXPECT_TRUE(harness::read_file(local.file("copy")) == files[4].content);
    // Text sent to the console must not leave a local file behind.
    EXPECT_FALSE(std::ifstream(local.file("notes")).good());
    if (socks) {
        // The data connections came through the SOCKS server.
        EXPECT_NE(server.log().find("Client \"" + socks->address() + "\""), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, GetInterop, testing::Values(Path::Direct, Path::Dante, Path::Lab),
                         [](const testing::TestParamInfo<Path>& p) { return path_name(p.param); });

// In text mode vsftpd announces the file's size on disk and sends more (each
// LF becomes CR LF): the file ends where the data connection does, and the
// excess is said.
class TextGetInterop : public testing::TestWithParam<Path> {};

// Two sizes are in play: the one announced, with LF line ends, and the larger one that arrives.
// The local file, the report and the "Received" line must follow the second.
TEST_P(TextGetInterop, FileEndsWhereTheDataConnectionEnds) {
    const Path path = GetParam();
    if (!harness::Vsftpd::available()) GTEST_SKIP() << "vsftpd is not installed";
    std::unique_ptr<SocksServer> socks;
    if (path != Path::Direct) {
        if (!SocksServer::available(SocksServer::Dante)) GTEST_SKIP() << "Dante is not installed";
        socks = std::make_unique<SocksServer>(SocksServer::Dante, harness::next_loopback_address());
        ASSERT_TRUE(socks->start());
    }
    harness::Vsftpd server(harness::next_loopback_address());
    // vsftpd ignores ASCII mode for downloads unless this is on, and it reads its settings at
    // start, so the line must precede start().
    server.add_setting("ascii_download_enable=YES");
    ASSERT_TRUE(server.start());
    harness::TempDir local;
    std::string text, sent;
    // sent gains one byte per line over text. The first line has 49 characters, making 50 bytes in
    // text and 51 in sent; the loop stops once text reaches 525000 bytes.
    for (int line = 1; text.size() < 525000; ++line) {
        std::string l = "line " + std::to_string(line) + " of a text that the server sends with CR LF";
        text += l + "\n";
        sent += l + "\r\n";
    }
    harness::write_file(server.pub() + "/text.txt", text);
    std::vector<std::string> args = {server.address()};
    std::string typed = "anonymous\ncd pub\nasc\nget text.txt\nbye\n";
    std::string banner = direct_banner();
    if (socks) {
        args.push_back(socks->address());
        typed = "n\n" + typed;
        banner = socks_banner(socks->address()) + kAuthQuestion;
    }
    auto r = harness::run_program(kTovarek, args, typed, 60000, local.path());
    // The 150 line carries text.size(), the report carries sent.size(), and the line after it
    // gives both.
    EXPECT_EQ(mask_reports(r.out), banner +
                                       "220 (vsFTPd 3.0.3)\r\nenter user name: 230 Login successful.\r\n"
                                       "ftp> 250 Directory successfully changed.\r\n"
                                       "ftp> 200 Switching to ASCII mode.\r\nftp> " +
                                       kPortOk + "150 Opening ASCII mode data connection for text.txt (" +
                                       std::to_string(text.size()) + " bytes).\r\n" + report("text.txt", sent.size()) +
                                       "Received " + std::to_string(sent.size()) + " bytes, " +
                                       std::to_string(text.size()) + " announced \n" + kTransferComplete +
                                       "ftp> 221 Goodbye.\r\n");
    // The CR LF pairs are kept in the local file: it must equal sent, not the file on the server.
    EXPECT_TRUE(harness::read_file(local.file("text.txt")) == sent) << "the local file differs from what was sent";
    EXPECT_EQ(r.status, 0);
}

// Lab is left out, and the test body depends on it: any path other than Direct starts Dante.
INSTANTIATE_TEST_SUITE_P(Paths, TextGetInterop, testing::Values(Path::Direct, Path::Dante),
                         [](const testing::TestParamInfo<Path>& p) { return path_name(p.param); });

}  // namespace
