// put and append to a real vsftpd: directly, through Dante's BIND and
// through the lab server's BIND. The server's disk must hold every file
// byte for byte.
#include <gtest/gtest.h>

#include "tests/ftp/interop_session.h"

using namespace ftptest;

namespace {

class SendInterop : public testing::TestWithParam<Path> {};

TEST_P(SendInterop, PutAndAppendArriveByteForByte) {
    InteropSession s(GetParam());
    std::string why;
    if (!s.start(&why)) GTEST_SKIP() << why;

    struct File {
        std::string name, content;
    };
    const std::vector<File> files = {
        {"empty", ""},
        {"one", "x"},
        {"f16384", harness::pattern_bytes(16384, 2)},
        {"f16385", harness::pattern_bytes(16385, 3)},
        {"f99138", harness::pattern_bytes(99138, 5)},
        {"f4000000", harness::pattern_bytes(4000000, 4)},
        {"random", random_bytes(1000003)},
    };
    const std::string prefix = "already there\n";
    const std::string stored = "150 Ok to send data.\r\n" + kTransferComplete;
    std::string typed, between;
    for (const File& f : files) {
        harness::write_file(s.local().file(f.name), f.content);
        // Appended to a file that holds a prefix, under a name of its own.
        harness::write_file(s.server().pub() + "/" + f.name + ".app", prefix, 0666);
        typed += "put " + f.name + "\nappend " + f.name + " " + f.name + ".app\n";
        between += kPortOk + stored + report(f.name, f.content.size()) + "ftp> " + kPortOk + stored +
                   report(f.name, f.content.size()) + "ftp> ";
    }
    auto r = s.run("pub", typed);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(mask_reports(r.out), s.shown(between)) << s.server().log();
    for (const File& f : files) {
        EXPECT_TRUE(harness::read_file(s.server().pub() + "/" + f.name) == f.content) << f.name << " differs";
        EXPECT_TRUE(harness::read_file(s.server().pub() + "/" + f.name + ".app") == prefix + f.content)
            << f.name << ".app differs";
    }
    s.expect_data_through_socks();
}

INSTANTIATE_TEST_SUITE_P(Paths, SendInterop, testing::Values(Path::Direct, Path::Dante, Path::Lab),
                         [](const testing::TestParamInfo<Path>& p) { return path_name(p.param); });

}  // namespace
