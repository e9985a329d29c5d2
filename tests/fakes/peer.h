// The seam between the fakes of the platform's services (sockets, console,
// files) and whatever plays the world around the program: the fuzzer's input
// (fuzz_peer) or a test's script (script_peer). The fakes keep the state that
// every peer shares: what each socket has been delivered and not yet
// received, whether its stream has ended, which connection it is.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/net.h"

namespace platform {

struct FakeSocket {
    // Delivered, not yet received; a receive takes from the first piece only,
    // so a piece boundary is a receive boundary.
    std::deque<std::vector<uint8_t>> pieces;
    bool ended = false;  // after the pieces, the stream has ended
    bool timed = false;  // a receive time-out is set on it
    bool listening = false;
    int connection = -1;  // connected or accepted: 0, 1, 2... in that order
};

// The socket's state (made on first use).
FakeSocket& fake_socket(Socket s);

// What a receive sees when nothing has been delivered.
enum class Silence { Interrupted, TimedOut, Ended };

class FakePeer {
  public:
    virtual ~FakePeer() = default;
    // A receive found nothing delivered on a socket whose stream goes on:
    // the peer may deliver a piece (or end the stream) now; otherwise the
    // receive sees the silence returned.
    virtual Silence deliver(Socket s, unsigned long max) = 0;
    // The program sends `count` bytes: how many the peer takes, -1 when the
    // connection broke.
    virtual long take(Socket s, const void* bytes, unsigned long count) = 0;
    // Sets readable[i] for the sockets the program may read now; the count,
    // 0 for a time-out.
    virtual int wait(const Socket* sockets, int count, bool* readable) = 0;
    // Whether a connection has come to the listening socket.
    virtual bool incoming(Socket listening) = 0;
    // The program connected `s` (its connection number is set); it ended
    // its sending on it (a shutdown, or the close that follows).
    virtual void connected(Socket) {}
    virtual void sending_ended(Socket) {}
    // A console line (up to an LF, at most `max` bytes); 0 at the end of input.
    virtual long console_line(char* buffer, unsigned long max) = 0;
    virtual void console_output(const void* bytes, unsigned long count) = 0;
    // A number in [low, high]: where a file read or write comes up short.
    virtual unsigned long choose(unsigned long low, unsigned long high) = 0;
    // One datagram of a peer into the buffer; the count, -1 for none.
    virtual long datagram(void* buffer, unsigned long max) = 0;
};

// Starts a run with this peer: every fake socket forgotten, the file tree
// back as it was (fake_files_reset).
void fake_begin(FakePeer* peer);
FakePeer& fake_peer();

// Whether the splice service takes a get's bytes (through the fake socket and
// file) or refuses, as a system without the kernel pipe does (the default):
// the two paths into a local file.
void fake_splice_accepts(bool accepts);
// The bytes that the splice service moved into files since it was last set.
unsigned long fake_spliced_bytes();

// Reads every byte the program hands out, so that a count past the end of a
// buffer shows under the sanitizers.
void touch_bytes(const void* bytes, unsigned long count);

}  // namespace platform
