// The epoll service, connects begun without waiting, shared listeners, the
// limit on open files, and which failures are this machine's own.
#include "platform/events.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/limits.h"
#include "tests/harness/harness.h"

namespace {

using namespace platform;

Endpoint loopback(const std::string& address, uint16_t port) {
    Endpoint e;
    EXPECT_TRUE(parse_numeric_address(address.c_str(), &e));
    e.port = port;
    return e;
}

// Waits up to 2 s for an event with the tag.
bool wait_for_tag(Handle poller, uint64_t tag, Event* got) {
    Event events[8];
    int64_t until = monotonic_milliseconds() + 2000;
    for (int round = 0; round < 200 && monotonic_milliseconds() < until; ++round) {
        int n = events_wait(poller, events, 8, 20);
        for (int i = 0; i < n; ++i) {
            if (events[i].tag == tag) {
                *got = events[i];
                return true;
            }
        }
    }
    return false;
}

TEST(Events, AConnectBegunReportsItsEndAsWritableWithItsTag) {
    std::string address = harness::next_loopback_address();
    int error = 0;
    Handle listener = stream_listen_shared(loopback(address, 0), 16, &error);
    ASSERT_GE(listener, 0) << error_text(error);
    Endpoint at;
    ASSERT_TRUE(local_endpoint(listener, &at));
    Handle poller = events_open();
    ASSERT_GE(poller, 0);
    NetResult r = NetResult::Failed;
    Handle h = stream_connect_begin(at, Endpoint{}, &r, &error);
    ASSERT_GE(h, 0);
    EXPECT_TRUE(r == NetResult::WouldBlock || r == NetResult::Done);
    ASSERT_TRUE(events_watch(poller, h, false, true, 77));
    Event e;
    ASSERT_TRUE(wait_for_tag(poller, 77, &e));
    EXPECT_TRUE(e.writable);
    EXPECT_EQ(stream_connect_end(h, &error), NetResult::Done);
    // Watched again for reading: the peer's bytes make it readable.
    ASSERT_TRUE(events_watch(poller, h, true, false, 78));
    Endpoint peer;
    Handle accepted = -1;
    for (int i = 0; i < 100 && accepted < 0; ++i) {
        accepted = stream_accept(listener, &peer);
        if (accepted < 0) events_wait(poller, &e, 1, 10);
    }
    ASSERT_GE(accepted, 0);
    size_t moved = 0;
    ASSERT_EQ(stream_send(accepted, "x", 1, &moved, &error), NetResult::Done);
    ASSERT_TRUE(wait_for_tag(poller, 78, &e));
    EXPECT_TRUE(e.readable);
    // Forgotten, it reports nothing more.
    events_forget(poller, h);
    Event none[4];
    EXPECT_EQ(events_wait(poller, none, 4, 50), 0);
    for (Handle x : {h, accepted, listener, poller}) close_handle(x);
}

TEST(Events, AConnectToAClosedPortEndsRefused) {
    std::string address = harness::next_loopback_address();
    int error = 0;
    // A bound port that does not listen refuses.
    Handle bound = stream_bound(loopback(address, 0), &error);
    ASSERT_GE(bound, 0);
    Endpoint at;
    ASSERT_TRUE(local_endpoint(bound, &at));
    Handle poller = events_open();
    NetResult r = NetResult::Failed;
    Handle h = stream_connect_begin(at, Endpoint{}, &r, &error);
    if (h >= 0) {
        ASSERT_TRUE(events_watch(poller, h, false, true, 5));
        Event e;
        ASSERT_TRUE(wait_for_tag(poller, 5, &e));
        r = stream_connect_end(h, &error);
    }
    EXPECT_EQ(r, NetResult::Refused);
    EXPECT_EQ(local_limit_of(error), LocalLimit::None);
    for (Handle x : {h, bound, poller}) close_handle(x);
}

TEST(Events, SharedListenersTakeTheSamePort) {
    std::string address = harness::next_loopback_address();
    int error = 0;
    Handle first = stream_listen_shared(loopback(address, 0), 16, &error);
    ASSERT_GE(first, 0);
    Endpoint at;
    ASSERT_TRUE(local_endpoint(first, &at));
    Handle second = stream_listen_shared(at, 16, &error);
    EXPECT_GE(second, 0) << error_text(error);
    Handle udp_first = datagram_open_shared(loopback(address, 0), &error);
    ASSERT_GE(udp_first, 0);
    Endpoint udp_at;
    ASSERT_TRUE(local_endpoint(udp_first, &udp_at));
    Handle udp_second = datagram_open_shared(udp_at, &error);
    EXPECT_GE(udp_second, 0) << error_text(error);
    // A plain listener may not share it.
    Handle plain = stream_listen(at, 16, &error);
    EXPECT_LT(plain, 0);
    for (Handle x : {first, second, udp_first, udp_second, plain}) close_handle(x);
}

TEST(Events, TheLocalLimitsAreTold) {
    struct Case {
        int error;
        LocalLimit limit;
    } cases[] = {{EMFILE, LocalLimit::Descriptors},  {ENFILE, LocalLimit::Descriptors},
                 {EADDRNOTAVAIL, LocalLimit::Ports}, {EADDRINUSE, LocalLimit::Ports},
                 {ENOBUFS, LocalLimit::Memory},      {ECONNREFUSED, LocalLimit::None},
                 {ECONNRESET, LocalLimit::None},     {ETIMEDOUT, LocalLimit::None}};
    for (const Case& c : cases) EXPECT_EQ(local_limit_of(c.error), c.limit) << c.error;
}

TEST(Limits, TheSoftLimitRisesToTheHardOneAtLeast) {
    DescriptorLimit l = raise_descriptor_limit(UINT64_MAX);
    EXPECT_GE(l.now, l.before);
    EXPECT_EQ(l.now, l.hard);
    EXPECT_EQ(raise_descriptor_limit(16).now, l.now);  // never lowered
}

}  // namespace
