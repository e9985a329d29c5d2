// dir, ls, mget, mput and mdel with a real vsftpd: directly, through
// Dante's BIND and through the lab server's BIND.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <filesystem>

#include "tests/ftp/interop_session.h"
#include "tests/ftp/transfer_session.h"

using namespace ftptest;

namespace {

// Runs the listing and mask commands against a real vsftpd over each path and compares the console
// text with text built from the same files. SetUp starts the servers, or skips the test with the
// reason, before a test body touches the session. A test then puts its files in the server's and
// the local directory, plays one whole session, and looks at the output, the files left on both
// sides and the server's log.
class ListingInterop : public testing::TestWithParam<Path> {
  protected:
    void SetUp() override {
        std::string why;
        // A skip in SetUp keeps the test body from running. It covers a server that did not start
        // as well as one that is not installed.
        if (!session.start(&why)) GTEST_SKIP() << why;
    }
    InteropSession session{GetParam()};
};

// 2,000 files of 3 bytes, all from one fixed date, so that vsftpd's LIST
// lines are known.
TEST_P(ListingInterop, DirAndLsOfTwoThousandFilesAreComplete) {
    const std::string dir = session.server().root() + "/many";
    std::filesystem::create_directory(dir);
    std::string listing, names;
    // A date this old is listed with its year instead of a clock time, so the expected line does
    // not depend on the day of the run.
    const timeval fixed[2] = {{1577934245, 0}, {1577934245, 0}};  // 2020-01-02 03:04:05 UTC
    for (int i = 0; i < 2000; ++i) {
        char name[32];
        // The zero padding makes the order of the loop the order of the text: without it file10
        // would be listed before file2.
        std::snprintf(name, sizeof name, "file%04d.txt", i);
        harness::write_file(dir + "/" + name, "abc");
        ASSERT_EQ(utimes((dir + "/" + name).c_str(), fixed), 0);
        listing += std::string("-rw-r--r--    1 0        0               3 Jan 02  2020 ") + name + "\r\n";
        names += std::string("  ") + name + " \r\n";
    }
    auto r = session.run("many", "dir\nls\n");
    EXPECT_EQ(r.status, 0);
    // dir shows its lines before the closing reply, while ls collects the names and shows them
    // after it.
    EXPECT_EQ(r.out, session.shown(kPortOk + kListingComes + listing + kListingSent + "ftp> " + kPortOk +
                                   kListingComes + kListingSent + names + "\r\nftp> "));
    session.expect_data_through_socks();
}

TEST_P(ListingInterop, MgetMputAndMdelOfMasks) {
    const std::string remote = session.server().pub();
    std::string fetched;
    for (int i = 0; i < 50; ++i) {
        std::string name = "g";
        name += std::to_string(i) + ".bin";
        // Size and content both depend on i (g0.bin has 1000 bytes, g49.bin 2813), so a mixed-up
        // or cut file cannot pass for another.
        harness::write_file(remote + "/" + name, harness::pattern_bytes(1000 + 37 * i, i));
    }
    harness::write_file(remote + "/keep.txt", "stays");
    // The names come from vsftpd sorted as text.
    std::vector<std::string> remote_names;
    for (auto& e : std::filesystem::directory_iterator(remote)) {
        if (e.path().extension() == ".bin") remote_names.push_back(e.path().filename());
    }
    // directory_iterator promises no order. As text g10.bin comes before g2.bin, and the expected
    // transfers must follow that.
    std::sort(remote_names.begin(), remote_names.end());
    for (const std::string& name : remote_names) {
        size_t size = harness::read_file(remote + "/" + name).size();
        fetched += kPortOk + opening(name, size) + report(name, size) + kTransferComplete;
    }
    std::string sent;
    for (int i = 0; i < 5; ++i) {
        std::string name = "p" + std::to_string(i) + ".dat";
        harness::write_file(session.local().file(name), harness::pattern_bytes(5000 + i, 100 + i));
        // mput echoes a put line for each file, and its report follows the closing reply; for mget
        // above the report comes first.
        sent += "put " + name + " \n \n" + kPortOk + "150 Ok to send data.\r\n" + kTransferComplete +
                report(name, 5000 + i);
    }
    harness::write_file(session.local().file("other.txt"), "not sent");
    std::string deleted;
    for (int i = 0; i < 5; ++i) deleted += "250 Delete operation successful.\r\n";

    // mget leaves its .bin files in the local directory, so the mask of mput also has to pass over
    // them. The ls before mdel is what shows that the uploads arrived.
    auto r = session.run("pub", "mget *.bin\nmput *.dat\nls *.dat\nmdel *.dat\nls\n");
    EXPECT_EQ(r.status, 0);
    std::string names_after;
    for (const std::string& name : remote_names) names_after += "  " + name + " \r\n";
    EXPECT_EQ(mask_reports(r.out),
              session.shown(kPortOk + kListingComes + kListingSent + fetched + "ftp> " + sent + "ftp> " + kPortOk +
                            kListingComes + kListingSent +
                            "  p0.dat \r\n  p1.dat \r\n  p2.dat \r\n  p3.dat \r\n  p4.dat \r\n\r\nftp> " + kPortOk +
                            kListingComes + kListingSent + deleted + "ftp> " + kPortOk + kListingComes + kListingSent +
                            names_after + "  keep.txt \r\n\r\nftp> "));
    for (const std::string& name : remote_names) {
        // Comparing inside EXPECT_TRUE keeps binary content out of the failure message; the name
        // is printed instead.
        EXPECT_TRUE(harness::read_file(session.local().file(name)) == harness::read_file(remote + "/" + name))
            << name << " differs";
    }
    // mput sent the five files (ls showed them before mdel), mdel took them.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(std::filesystem::exists(remote + "/p" + std::to_string(i) + ".dat"));
    }
    EXPECT_EQ(harness::read_file(remote + "/keep.txt"), "stays");
    EXPECT_FALSE(std::filesystem::exists(remote + "/other.txt"));
    session.expect_data_through_socks();
}

// The Direct tests need no SOCKS server, so they still run where the other two paths are skipped.
INSTANTIATE_TEST_SUITE_P(Paths, ListingInterop, testing::Values(Path::Direct, Path::Dante, Path::Lab),
                         [](const testing::TestParamInfo<Path>& p) { return path_name(p.param); });

}  // namespace
