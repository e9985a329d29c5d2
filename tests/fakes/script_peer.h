// A peer that plays a test's script, step by step, as curl's test servers
// do: per connection "the program has sent this", "deliver this piece",
// "close"; and "a connection comes to the listening socket", "the program
// has ended its sending on that connection" (shut it down or closed it). A receive takes at most one delivered piece,
// so a reply delivered in two pieces is read in two receives for certain.
//
// The script runs ahead as far as it can: it stops at a step whose condition
// the program has not met yet. A socket is readable when something has been
// delivered on it (or its end); a wait with nothing delivered is a time-out,
// and a receive without a time-out that finds nothing is a failure (the
// program would wait for ever), reported as the end of the stream.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/fakes/peer.h"

namespace platform {

// Connections are numbered in the order the program connects or accepts
// them: the control connection first.
struct ScriptStep {
    enum Kind { Expect, Deliver, Close, Connect, ProgramEnded, Stall } kind;
    int connection = 0;
    // Expect: what the program must have sent; Deliver: the piece; Stall: what
    // the peer still takes of the program's sends before it stops reading
    // (from then on every send on the connection times out).
    std::string bytes;
};

class ScriptPeer : public FakePeer {
  public:
    // `typed`: the console lines, each with its LF, read one by one.
    ScriptPeer(std::vector<ScriptStep> steps, std::vector<std::string> typed);

    // Everything the program sent on the connection.
    std::string sent(int connection) const;
    // After the run: empty, or every way the run left the script (an
    // unexpected send, a wait for ever, steps not played, pieces never read).
    std::string finish();

    Silence deliver(Socket s, unsigned long max) override;
    long take(Socket s, const void* bytes, unsigned long count) override;
    int wait(const Socket* sockets, int count, bool* readable) override;
    bool incoming(Socket listening) override;
    void sending_ended(Socket s) override;
    long console_line(char* buffer, unsigned long max) override;
    // Written to standard output, in order with the program's formatted output.
    void console_output(const void* bytes, unsigned long count) override;
    unsigned long choose(unsigned long low, unsigned long) override { return low; }
    long datagram(void*, unsigned long) override { return -1; }

  private:
    struct Connection {
        std::vector<std::vector<uint8_t>> pieces;  // delivered by the script, not yet handed to the socket
        size_t next_piece = 0;
        bool closing = false;
        bool ended_by_program = false;
        std::string sent;
        size_t matched = 0;  // of `sent`, what the Expect steps took
        long room = -1;      // after a Stall: the bytes the peer still takes
    };
    void advance();
    void fail(const std::string& why);
    bool exhausted();
    int connection_of(Socket s, const char* what);

    std::vector<ScriptStep> steps_;
    size_t at_ = 0;
    std::vector<std::string> typed_;
    size_t next_line_ = 0;
    std::map<int, Connection> connections_;
    int incoming_ = 0;
    bool derailed_ = false;
    long calls_ = 0;
    std::string failures_;
};

}  // namespace platform
