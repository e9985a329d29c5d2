// The platform layer's name mapping and the codes that quorlin's messages and
// the lab server rely on but a run of quorlin cannot show.
#include <fcntl.h>
#include <mqueue.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/ipc.h"

namespace {

constexpr char kQueueName[] = "\\QUEUES\\ZELKD";
constexpr char kSharedName[] = "\\SHAREMEM\\ZELKD\\CONFIG.DAT";

TEST(IpcNames, Mapping) {
    struct Case {
        std::string name;
        uint32_t rc;
        // Null where only the return code is checked.
        const char* posix;
    };
    // The first part picks the kind of object and is dropped, a slash goes in front, and each
    // further backslash becomes a dot: \SHAREMEM\A\B\C gives /A.B.C. The longest name has 254
    // characters after the prefix, 255 with the slash; one more is refused.
    const Case cases[] = {
        {"\\QUEUES\\ZELKD", kIpcOk, "/ZELKD"},
        {"\\SHAREMEM\\ZELKD\\CONFIG.DAT", kIpcOk, "/ZELKD.CONFIG.DAT"},
        {"\\SHAREMEM\\A\\B\\C", kIpcOk, "/A.B.C"},
        {"\\QUEUES\\A\\B", kIpcOk, "/A.B"},
        {"\\QUEUES\\" + std::string(254, 'q'), kIpcOk, nullptr},
        {"\\QUEUES\\" + std::string(255, 'q'), kIpcInvalidName, nullptr},
        {"\\QUEUES\\", kIpcInvalidName, nullptr},
        {"\\QUEUES\\..", kIpcInvalidName, nullptr},
        {"\\QUEUES\\a/b", kIpcInvalidName, nullptr},
        {"\\queues\\zelkd", kIpcInvalidName, nullptr},
        {"/ZELKD", kIpcInvalidName, nullptr},
        {"ZELKD", kIpcInvalidName, nullptr},
    };
    for (const Case& c : cases) {
        char out[kIpcNameSize];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(ipc_map_name(c.name.c_str(), out, sizeof out), c.rc) << c.name;
        if (c.posix != nullptr) {
            EXPECT_STREQ(out, c.posix) << c.name;
        }
    }
    // The caller's buffer bounds the result too.
    char small[6];
    // "/ZELKD" has 6 characters and needs 7 bytes with its zero, so a 6-byte buffer is refused and
    // a 7-byte one is just enough.
    EXPECT_EQ(ipc_map_name("\\QUEUES\\ZELKD", small, sizeof small), kIpcInvalidName);
    char exact[7];
    EXPECT_EQ(ipc_map_name("\\QUEUES\\ZELKD", exact, sizeof exact), kIpcOk);
    EXPECT_STREQ(exact, "/ZELKD");
    // Each side takes only its own names.
    IpcShared shared;
    EXPECT_EQ(ipc_shared_open(kQueueName, &shared), kIpcInvalidName);
    IpcQueue queue;
    EXPECT_EQ(ipc_queue_open(kSharedName, &queue), kIpcInvalidName);
}

class IpcQueueTest : public testing::Test {
  protected:
    // The queue outlives the process that made it, so one left by an aborted run is removed first.
    // The result is ignored, as usually there is none.
    void SetUp() override { ipc_queue_remove(kQueueName); }
    void TearDown() override {
        if (reader_ != kIpcNoQueue) ipc_queue_close(reader_);
        ipc_queue_remove(kQueueName);
    }
    // Closed by TearDown, which runs even when an ASSERT ends the test early.
    IpcQueue reader_ = kIpcNoQueue;
};

TEST_F(IpcQueueTest, ElementTravelsWithItsFieldsAndPriority) {
    ASSERT_EQ(ipc_queue_create(kQueueName, 4, &reader_), kIpcOk);
    IpcQueue writer = kIpcNoQueue;
    ASSERT_EQ(ipc_queue_open(kQueueName, &writer), kIpcOk);
    IpcQueueElement sent;
    sent.request = 1;
    // All the bytes differ, so a swapped byte order or exchanged fields would show.
    sent.length = 0x01020304;
    sent.offset = 0xA0B0C0D0;
    ASSERT_EQ(ipc_queue_write(writer, sent, 5), kIpcOk);
    EXPECT_EQ(ipc_queue_close(writer), kIpcOk);

    IpcQueueElement got;
    unsigned priority = 0;
    ASSERT_EQ(ipc_queue_read(reader_, 1000, &got, &priority), kIpcOk);
    EXPECT_EQ(got.request, 1u);
    EXPECT_EQ(got.length, 0x01020304u);
    EXPECT_EQ(got.offset, 0xA0B0C0D0u);
    EXPECT_EQ(priority, 5u);
    // The queue is empty now: the read gives up with a timeout instead of blocking for good.
    EXPECT_EQ(ipc_queue_read(reader_, 50, &got, &priority), kIpcTimeout);
}

TEST_F(IpcQueueTest, InvalidHandles) {
    IpcQueueElement element;
    EXPECT_EQ(ipc_queue_write(kIpcNoQueue, element, 0), kIpcQueueInvalidHandle);
    EXPECT_EQ(ipc_queue_close(kIpcNoQueue), kIpcQueueInvalidHandle);

    ASSERT_EQ(ipc_queue_create(kQueueName, 4, &reader_), kIpcOk);
    // The reader's handle is not open for writing.
    EXPECT_EQ(ipc_queue_write(reader_, element, 0), kIpcQueueInvalidHandle);
    IpcQueue writer = kIpcNoQueue;
    ASSERT_EQ(ipc_queue_open(kQueueName, &writer), kIpcOk);
    ASSERT_EQ(ipc_queue_close(writer), kIpcOk);
    EXPECT_EQ(ipc_queue_write(writer, element, 0), kIpcQueueInvalidHandle);
    EXPECT_EQ(ipc_queue_close(writer), kIpcQueueInvalidHandle);
}

TEST_F(IpcQueueTest, OpenNeverCreates) {
    // Any value but kIpcNoQueue will do: it shows that a failed open overwrites the handle.
    IpcQueue writer = 12345;
    EXPECT_EQ(ipc_queue_open(kQueueName, &writer), kIpcQueueNameNotExist);
    EXPECT_EQ(writer, kIpcNoQueue);
    EXPECT_EQ(ipc_queue_remove(kQueueName), kIpcQueueNameNotExist);
}

TEST_F(IpcQueueTest, ReaderRefusesAMessageThatIsNotAnElement) {
    // A queue made by someone else, with room for longer messages.
    mq_attr attributes{};
    attributes.mq_maxmsg = 2;
    attributes.mq_msgsize = 64;
    // O_EXCL makes this fail if the queue exists already, since an existing queue would keep its
    // own sizes. O_RDWR lets the one descriptor send here and be read through reader_ below.
    mqd_t queue = mq_open("/ZELKD", O_RDWR | O_CREAT | O_EXCL, 0600, &attributes);
    ASSERT_NE(queue, static_cast<mqd_t>(-1));
    ASSERT_EQ(mq_send(queue, "short", 5, 0), 0);
    // The handle is the descriptor's own value, so the fixture can read from this queue and close
    // it.
    reader_ = static_cast<IpcQueue>(queue);
    IpcQueueElement element;
    unsigned priority = 0;
    // The 5 bytes of "short" are fewer than an element's length and offset take, and the reader
    // reports that instead of filling the element partly.
    EXPECT_EQ(ipc_queue_read(reader_, 1000, &element, &priority), kIpcInvalidElement);
}

TEST(IpcShared, CreateOpenRemove) {
    // There is no fixture here, so the test itself clears what an earlier run may have left.
    ipc_shared_remove(kSharedName);
    IpcShared server;
    ASSERT_EQ(ipc_shared_create(kSharedName, 300, &server), kIpcOk);
    ASSERT_EQ(server.size, 300u);
    EXPECT_EQ(server.base[0], 0);
    EXPECT_EQ(server.base[299], 0);

    IpcShared client;
    ASSERT_EQ(ipc_shared_open(kSharedName, &client), kIpcOk);
    EXPECT_EQ(client.size, 300u);
    // Four bytes are the three characters and the zero. The server's mapping shows them without a
    // further call, as both map the same memory.
    std::memcpy(client.base, "-l ", 4);
    EXPECT_STREQ(reinterpret_cast<char*>(server.base), "-l ");
    EXPECT_EQ(ipc_shared_close(&client), kIpcOk);
    EXPECT_EQ(client.base, nullptr);

    // A new server starts from zeros, whatever the last one left.
    IpcShared restarted;
    // The name still exists, as nothing has removed it yet, and create succeeds all the same. The
    // first mapping stays with server until its own close.
    ASSERT_EQ(ipc_shared_create(kSharedName, 300, &restarted), kIpcOk);
    EXPECT_EQ(restarted.base[0], 0);
    EXPECT_EQ(ipc_shared_close(&restarted), kIpcOk);
    EXPECT_EQ(ipc_shared_close(&server), kIpcOk);

    EXPECT_EQ(ipc_shared_remove(kSharedName), kIpcOk);
    EXPECT_EQ(ipc_shared_open(kSharedName, &client), kIpcNoSuchObject);
    EXPECT_EQ(ipc_shared_remove(kSharedName), kIpcNoSuchObject);
    // A segment of no bytes is refused.
    EXPECT_EQ(ipc_shared_create(kSharedName, 0, &client), kIpcGenFailure);
}

}  // namespace
