/*
 * Plays a written script against the program and records where the two part ways. Steps run
 * strictly in order, whatever connection they name; the program's receives, sends, waits, accepts
 * and console reads each push the script on until a step has to wait for the program. Delivered
 * bytes wait in a per-connection queue and move to the fake socket one piece per receive, while
 * sent bytes are kept whole for the Expect steps and for the test. The first failure stops the
 * script, and later calls get answers that let the program wind down. The test calls finish() last
 * and reads the failures from it.
 */
#include "tests/fakes/script_peer.h"

#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// A session of the tests makes far fewer calls; a program that loops on the
// fakes meets the end of everything instead.
constexpr long kMaxCalls = 1000000;

// Makes control characters visible in failure messages: "OK" with a CR LF shows as "OK\r\n", a
// byte of 1 as \x01. The cast keeps bytes from 128 up out of the control branch where char is
// signed.
std::string shown(const std::string& text) {
    std::string s;
    for (char c : text) {
        if (c == '\r') {
            s += "\\r";
        } else if (c == '\n') {
            s += "\\n";
        } else if (static_cast<unsigned char>(c) < 32) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
            s += hex;
        } else {
            s += c;
        }
    }
    return "\"" + s + "\"";
}

}  // namespace

ScriptPeer::ScriptPeer(std::vector<ScriptStep> steps, std::vector<std::string> typed)
    : steps_(std::move(steps)), typed_(std::move(typed)) {}

std::string ScriptPeer::sent(int connection) const {
    auto found = connections_.find(connection);
    return found == connections_.end() ? std::string() : found->second.sent;
}

// Failures are gathered, not thrown, so the program under test can run on to its own end. Setting
// `derailed_` stops advance() for the rest of the session.
void ScriptPeer::fail(const std::string& why) {
    if (!failures_.empty()) failures_ += "; ";
    failures_ += why;
    derailed_ = true;
}

bool ScriptPeer::exhausted() {
    // Equality reports the loop once; the >= below keeps every later call exhausted.
    if (++calls_ == kMaxCalls) fail("the program kept calling the fakes");
    return calls_ >= kMaxCalls;
}

int ScriptPeer::connection_of(Socket s, const char* what) {
    int c = fake_socket(s).connection;
    if (c < 0) fail(std::string(what) + " on a socket that is not connected");
    return c;
}

// Runs every step that can run now and returns at the first that waits for the program. Calling it
// again is harmless, as `at_` moves only past steps that are done.
void ScriptPeer::advance() {
    while (!derailed_ && at_ < steps_.size()) {
        const ScriptStep& step = steps_[at_];
        Connection& c = connections_[step.connection];
        switch (step.kind) {
        case ScriptStep::Expect: {
            std::string unmatched = c.sent.substr(c.matched);
            // Compares as much as both sides have. With "USER kit" expected and "USER " sent, the
            // five bytes agree and the step waits for more; a wrong byte fails at once, without
            // waiting for the full length.
            size_t n = std::min(unmatched.size(), step.bytes.size());
            if (unmatched.compare(0, n, step.bytes, 0, n) != 0) {
                fail("step " + std::to_string(at_ + 1) + ": connection " + std::to_string(step.connection) +
                     " expected " + shown(step.bytes) + ", the program sent " + shown(unmatched));
                return;
            }
            if (n < step.bytes.size()) return;  // not all of it yet
            // Only the expected length is marked as matched; bytes sent beyond it are left for the
            // next Expect on this connection.
            c.matched += n;
            break;
        }
        case ScriptStep::Deliver: c.pieces.emplace_back(step.bytes.begin(), step.bytes.end()); break;
        // The close is only noted: pieces queued earlier are still received first.
        case ScriptStep::Close: c.closing = true; break;
        case ScriptStep::Connect: ++incoming_; break;
        // The length of the step's text is the number of bytes still accepted, so a text of four
        // characters lets four more through. An empty text stalls the next send at once.
        case ScriptStep::Stall: c.room = static_cast<long>(step.bytes.size()); break;
        case ScriptStep::ProgramEnded:
            if (!c.ended_by_program) return;
            break;
        }
        ++at_;
    }
}

Silence ScriptPeer::deliver(Socket s, unsigned long) {
    if (exhausted()) return Silence::Ended;
    advance();
    int n = connection_of(s, "a receive");
    if (n < 0 || derailed_) return Silence::Ended;
    Connection& c = connections_[n];
    FakeSocket& socket = fake_socket(s);
    // One piece per call, so each Deliver step arrives as a receive of its own, or as several if
    // the program's buffer is smaller.
    if (c.next_piece < c.pieces.size()) {
        socket.pieces.push_back(std::move(c.pieces[c.next_piece++]));
        return Silence::Ended;
    }
    if (c.closing) {
        socket.ended = true;
        return Silence::Ended;
    }
    // With nothing left to deliver, a socket with a time-out gets it and the program may go on.
    // Without one a real program would hang here, so that is a failure.
    if (socket.timed) return Silence::TimedOut;
    fail("connection " + std::to_string(n) + ": the program waits for ever" +
         (at_ < steps_.size() ? " while the script waits at step " + std::to_string(at_ + 1) : ""));
    return Silence::Ended;
}

long ScriptPeer::take(Socket s, const void* bytes, unsigned long count) {
    if (exhausted()) return -1;
    int n = connection_of(s, "a send");
    if (n < 0) return -1;
    Connection& c = connections_[n];
    if (c.room == 0) return kSendTimedOut;
    // With room for 4, a send of 10 is taken for 4 and the next one times out. A negative room
    // sets no limit.
    if (c.room > 0 && count > static_cast<unsigned long>(c.room)) count = static_cast<unsigned long>(c.room);
    if (c.room > 0) c.room -= static_cast<long>(count);
    c.sent.append(static_cast<const char*>(bytes), count);
    // Runs after the bytes are recorded, so that an Expect they complete is passed and the reply
    // behind it is queued before the program next receives.
    advance();
    return static_cast<long>(count);
}

int ScriptPeer::wait(const Socket* sockets, int count, bool* readable) {
    if (exhausted()) return -1;
    advance();
    int ready = 0;
    for (int i = 0; i < count; ++i) {
        const FakeSocket& socket = fake_socket(sockets[i]);
        // Bytes already on the socket count even after a failure; the script's own queue counts
        // only while it is on course. A listening socket is ready while a Connect step has not
        // been accepted.
        bool delivered = !socket.pieces.empty() || socket.ended;
        if (!delivered && !derailed_ && socket.connection >= 0) {
            const Connection& c = connections_[socket.connection];
            delivered = c.next_piece < c.pieces.size() || c.closing;
        }
        if (!delivered && !derailed_ && socket.listening) delivered = incoming_ > 0;
        readable[i] = delivered;
        if (delivered) ++ready;
    }
    return ready;
}

bool ScriptPeer::incoming(Socket) {
    if (exhausted()) return false;
    advance();
    if (derailed_ || incoming_ == 0) return false;
    // Each Connect step is good for one accept.
    --incoming_;
    return true;
}

void ScriptPeer::sending_ended(Socket s) {
    // The connection is read directly, not through connection_of, because closing a socket that
    // was never connected is no failure. The script is not advanced here; the next call or
    // finish() does that.
    int n = fake_socket(s).connection;
    if (n >= 0) connections_[n].ended_by_program = true;
}

long ScriptPeer::console_line(char* buffer, unsigned long max) {
    if (exhausted() || next_line_ >= typed_.size()) return 0;
    advance();
    const std::string& line = typed_[next_line_++];
    size_t n = std::min<size_t>(line.size(), max);
    std::memcpy(buffer, line.data(), n);
    return static_cast<long>(n);
}

void ScriptPeer::console_output(const void* bytes, unsigned long count) { std::fwrite(bytes, 1, count, stdout); }

std::string ScriptPeer::finish() {
    // The last close does not advance the script itself, so a final ProgramEnded step is passed
    // here.
    advance();
    if (!derailed_ && at_ < steps_.size()) {
        const ScriptStep& step = steps_[at_];
        fail("the script stopped at step " + std::to_string(at_ + 1) + " (connection " +
             std::to_string(step.connection) + (step.bytes.empty() ? "" : ", " + shown(step.bytes)) + ")");
    }
    // Looks for leftovers even after a failure, since unread pieces help to show where the session
    // broke off. An empty result means that the whole script was played and every piece received.
    for (const auto& [n, c] : connections_) {
        if (c.next_piece < c.pieces.size()) {
            fail("connection " + std::to_string(n) + ": " + std::to_string(c.pieces.size() - c.next_piece) +
                 " pieces were never received");
        }
    }
    return failures_;
}

}  // namespace platform
