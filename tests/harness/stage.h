// The scripted peers of the tests: parties that play a script on a
// connection and record every byte the client sends. Several connections
// accepted on one address (a SOCKS server's control and BIND connections), a
// peer that connects to the address of a PORT line that another peer
// received (the FTP server's side of an active data connection), and steps
// that wait for what another peer has received, so that scripts need no
// guessed pauses. ScriptedPeer (harness.h) is its one-connection form.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace harness {

class Stage {
  public:
    class Party {
      public:
        Party& receive(size_t count) { return add({Step::Receive, "", count, nullptr}); }
        Party& receive_until(const std::string& marker) { return add({Step::ReceiveUntil, marker, 0, nullptr}); }
        Party& receive_line() { return receive_until("\n"); }
        Party& send(const std::string& bytes) { return add({Step::Send, bytes, 0, nullptr}); }
        Party& pause(int ms) { return add({Step::Pause, "", static_cast<size_t>(ms), nullptr}); }
        // Waits until the other party has received the text.
        Party& after(Party& other, const std::string& text) { return add({Step::After, text, 0, &other}); }
        // Waits until the client has closed its end of the other party's
        // connection.
        Party& after_closed(Party& other) { return add({Step::AfterClosed, "", 0, &other}); }
        // Waits until the other party has played its whole script.
        Party& after_finished(Party& other) { return add({Step::AfterFinished, "", 0, &other}); }
        // Waits until the client has closed its end (all it sent is recorded).
        Party& until_closed() { return add({Step::UntilClosed, "", 0, nullptr}); }
        Party& close() { return add({Step::Close, "", 0, nullptr}); }
        // Ends its sending side, as a server ends a file in stream mode, and
        // still records what the client sends and its close.
        Party& end_sending() { return add({Step::EndSending, "", 0, nullptr}); }
        // From here on every send goes out one byte per segment (TCP_NODELAY,
        // one send per byte): the client's receives may then cut anywhere.
        Party& byte_by_byte() { return add({Step::ByteByByte, "", 0, nullptr}); }

        std::string received() {
            std::lock_guard<std::mutex> lock(mutex_);
            return received_;
        }
        bool connected() {
            std::lock_guard<std::mutex> lock(mutex_);
            return connected_;
        }
        bool closed_by_client() {
            std::lock_guard<std::mutex> lock(mutex_);
            return closed_by_client_;
        }
        bool finished() {
            std::lock_guard<std::mutex> lock(mutex_);
            return finished_;
        }

      private:
        friend class Stage;
        struct Step {
            enum Kind {
                Receive,
                ReceiveUntil,
                Send,
                Pause,
                After,
                AfterClosed,
                UntilClosed,
                Close,
                ByteByByte,
                AfterFinished,
                EndSending
            } kind;
            std::string bytes;
            size_t count;
            Party* other;
        };
        Party& add(Step s) {
            steps_.push_back(std::move(s));
            return *this;
        }
        void record(const char* bytes, size_t n) {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(bytes, n);
        }
        std::vector<Step> steps_;
        std::mutex mutex_;
        std::string received_;
        bool connected_ = false;
        bool closed_by_client_ = false;
        bool finished_ = false;
        // How the party gets its connection.
        std::string listen_key_;        // accepted on this address:port, or
        Party* port_source_ = nullptr;  // dialled to the PORT line this party received
        std::string source_address_;    // the address it dials from
        int port_line_ = 1;
    };

    explicit Stage(int step_timeout_ms = 8000) : step_timeout_ms_(step_timeout_ms) {}
    ~Stage() {
        stopping_ = true;
        for (auto& t : threads_) t.join();
        for (auto& [key, l] : listeners_) {
            if (l->fd >= 0) ::close(l->fd);
        }
    }

    // The next connection made to address:port; parties of one address take
    // the connections in the order of their declaration.
    Party& accepted_on(const std::string& address, int port) {
        std::string key = address + ":" + std::to_string(port);
        if (!listeners_.count(key)) {
            auto l = std::make_unique<Listener>();
            l->address = address;
            l->port = port;
            listeners_[key] = std::move(l);
        }
        listeners_[key]->parties++;
        parties_.push_back(std::make_unique<Party>());
        parties_.back()->listen_key_ = key;
        return *parties_.back();
    }

    // Connects to the address of the nth PORT line that `control` received;
    // its leading after, after_closed and pause steps are played before it
    // connects.
    // From `source`, when it is given, else from the address of `control`.
    Party& dialing_port_of(Party& control, int nth = 1, const std::string& source = "") {
        parties_.push_back(std::make_unique<Party>());
        parties_.back()->port_source_ = &control;
        parties_.back()->port_line_ = nth;
        parties_.back()->source_address_ = source;
        return *parties_.back();
    }

    // After this many connections the address stops listening, so that a
    // later connect is refused.
    void stop_listening_after(const std::string& address, int port, int connections) {
        listeners_.at(address + ":" + std::to_string(port))->limit = connections;
    }

    // Binds every listening address, then plays every party on its own thread.
    bool start() {
        for (auto& [key, l] : listeners_) {
            l->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int one = 1;
            setsockopt(l->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<uint16_t>(l->port));
            inet_pton(AF_INET, l->address.c_str(), &sa.sin_addr);
            if (bind(l->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(l->fd, 8) != 0) {
                fail("cannot listen on " + key + ": " + strerror(errno));
                return false;
            }
        }
        for (auto& p : parties_) {
            Party* party = p.get();
            threads_.emplace_back([this, party] { play(*party); });
        }
        return true;
    }

    // Waits until every party has played its script (bounded).
    bool join(int timeout_ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::unique_lock<std::mutex> lock(mutex_);
        return done_cv_.wait_until(lock, deadline, [this] { return done_ == parties_.size(); });
    }

    std::string failures() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failures_;
    }

    // The address and port of the nth PORT line in the text, as "a.b.c.d" and
    // a port; false when there is none (yet).
    static bool port_line(const std::string& text, int nth, std::string* address, int* port) {
        size_t at = 0;
        for (int i = 0; i < nth; ++i) {
            at = text.find("PORT ", i == 0 ? 0 : at + 1);
            if (at == std::string::npos) return false;
        }
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) return false;
        unsigned v[6];
        if (std::sscanf(text.substr(at + 5, end - at - 5).c_str(), "%u,%u,%u,%u,%u,%u", &v[0], &v[1], &v[2], &v[3],
                        &v[4], &v[5]) != 6) {
            return false;
        }
        *address =
            std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
        *port = static_cast<int>(v[4] * 256 + v[5]);
        return true;
    }

  private:
    struct Listener {
        std::string address;
        int port = 0;
        int fd = -1;
        int parties = 0;
        int taken = 0;   // connections handed to parties so far
        int limit = -1;  // stop listening after this many
        std::mutex mutex;
        std::condition_variable turn;
    };

    void fail(const std::string& why) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failures_.empty()) failures_ += "; ";
        failures_ += why;
    }

    bool readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }

    int connect_for(Party& party, const std::string& name) {
        if (!party.listen_key_.empty()) {
            Listener& l = *listeners_.at(party.listen_key_);
            std::unique_lock<std::mutex> lock(l.mutex);
            int index = 0;
            for (auto& p : parties_) {
                if (p.get() == &party) break;
                if (p->listen_key_ == party.listen_key_) ++index;
            }
            if (!l.turn.wait_for(lock, std::chrono::milliseconds(step_timeout_ms_), [&] { return l.taken == index; })) {
                fail(name + ": no turn to accept");
                return -1;
            }
            int fd = -1;
            if (readable(l.fd, step_timeout_ms_)) fd = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) fail(name + ": no connection came");
            l.taken++;
            if (l.limit >= 0 && l.taken >= l.limit) {
                ::close(l.fd);
                l.fd = -1;
            }
            l.turn.notify_all();
            return fd;
        }
        std::string address;
        int port = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(step_timeout_ms_);
        while (!port_line(party.port_source_->received(), party.port_line_, &address, &port)) {
            if (stopping_ || std::chrono::steady_clock::now() > deadline) {
                fail(name + ": no PORT line came");
                return -1;
            }
            usleep(2000);
        }
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // From the FTP server's own address, as a server connects, unless the
        // script plays somebody else.
        std::string source = party.source_address_;
        if (source.empty())
            source = party.port_source_->listen_key_.substr(0, party.port_source_->listen_key_.find(':'));
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            fail(name + ": cannot bind the source address " + source);
            ::close(fd);
            return -1;
        }
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            fail(name + ": cannot connect to the PORT address " + address + ":" + std::to_string(port));
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // An after_closed or after_finished step: until the client has closed
    // the other party's connection, or the other party has played its script.
    bool wait_for_close(const Party::Step& step, const std::string& where) {
        const bool closed = step.kind == Party::Step::AfterClosed;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(step_timeout_ms_);
        while (!(closed ? step.other->closed_by_client() : step.other->finished())) {
            if (stopping_ || std::chrono::steady_clock::now() > deadline) {
                fail(where +
                     (closed ? ": the client kept the other connection open" : ": the other party did not finish"));
                return false;
            }
            usleep(2000);
        }
        return true;
    }

    bool wait_for_text(const Party::Step& step, const std::string& where) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(step_timeout_ms_);
        while (step.other->received().find(step.bytes) == std::string::npos) {
            if (stopping_ || std::chrono::steady_clock::now() > deadline) {
                fail(where + ": the other party never received \"" + step.bytes + "\"");
                return false;
            }
            usleep(2000);
        }
        return true;
    }

    void play(Party& party) {
        size_t number = 0;
        for (size_t i = 0; i < parties_.size(); ++i) {
            if (parties_[i].get() == &party) number = i + 1;
        }
        std::string name = "party " + std::to_string(number);
        size_t first = 0;
        int fd = -1;
        if (party.port_source_ != nullptr) {
            for (; first < party.steps_.size(); ++first) {
                const Party::Step& step = party.steps_[first];
                if (step.kind == Party::Step::Pause) {
                    usleep(static_cast<useconds_t>(step.count) * 1000);
                } else if (step.kind == Party::Step::AfterClosed) {
                    if (!wait_for_close(step, name)) break;
                } else if (step.kind != Party::Step::After || !wait_for_text(step, name)) {
                    break;
                }
            }
        }
        fd = connect_for(party, name);
        if (fd >= 0) {
            std::lock_guard<std::mutex> lock(party.mutex_);
            party.connected_ = true;
        }
        std::string pending;
        bool ended = false;  // the client closed its end
        bool byte_by_byte = false;
        auto take = [&](int ms) {
            if (fd < 0 || ended || !readable(fd, ms)) return false;
            char buf[65536];
            ssize_t got = recv(fd, buf, sizeof buf, 0);
            if (got <= 0) {
                ended = true;
                std::lock_guard<std::mutex> lock(party.mutex_);
                party.closed_by_client_ = true;
                return false;
            }
            pending.append(buf, static_cast<size_t>(got));
            party.record(buf, static_cast<size_t>(got));
            return true;
        };
        for (size_t s = first; fd >= 0 && s < party.steps_.size(); ++s) {
            const Party::Step& step = party.steps_[s];
            std::string where = name + " step " + std::to_string(s + 1);
            bool ok = true;
            switch (step.kind) {
            case Party::Step::Receive:
            case Party::Step::ReceiveUntil: {
                auto satisfied = [&] {
                    return step.kind == Party::Step::Receive ? pending.size() >= step.count
                                                             : pending.find(step.bytes) != std::string::npos;
                };
                for (int round = 0; round < 100000 && !satisfied(); ++round) {
                    if (!take(step_timeout_ms_)) break;
                }
                if (!satisfied()) {
                    fail(where + ": stopped waiting to receive " +
                         (step.kind == Party::Step::Receive ? std::to_string(step.count) + " bytes"
                                                            : "\"" + step.bytes + "\""));
                    ok = false;
                    break;
                }
                pending.erase(
                    0, step.kind == Party::Step::Receive ? step.count : pending.find(step.bytes) + step.bytes.size());
                break;
            }
            case Party::Step::Send: {
                size_t done = 0;
                while (done < step.bytes.size()) {
                    size_t n = byte_by_byte ? 1 : step.bytes.size() - done;
                    ssize_t put = ::send(fd, step.bytes.data() + done, n, MSG_NOSIGNAL);
                    if (put <= 0) {
                        fail(where + ": send failed");
                        ok = false;
                        break;
                    }
                    done += static_cast<size_t>(put);
                }
                break;
            }
            case Party::Step::Pause: usleep(static_cast<useconds_t>(step.count) * 1000); break;
            case Party::Step::After: ok = wait_for_text(step, where); break;
            case Party::Step::AfterClosed:
            case Party::Step::AfterFinished: ok = wait_for_close(step, where); break;
            case Party::Step::UntilClosed:
                for (int round = 0; round < 100000 && !ended; ++round) {
                    if (!take(step_timeout_ms_) && !ended) {
                        fail(where + ": the client did not close");
                        ok = false;
                        break;
                    }
                }
                break;
            case Party::Step::ByteByByte: {
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                byte_by_byte = true;
                break;
            }
            case Party::Step::Close:
                ::close(fd);
                fd = -1;
                break;
            case Party::Step::EndSending: ::shutdown(fd, SHUT_WR); break;
            }
            if (!ok) break;
        }
        // Record whatever else the client sends until it closes (bounded).
        for (int round = 0; round < 1000 && take(2000);) ++round;
        if (fd >= 0) ::close(fd);
        {
            std::lock_guard<std::mutex> lock(party.mutex_);
            party.finished_ = true;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        done_cv_.notify_all();
    }

    int step_timeout_ms_;
    std::map<std::string, std::unique_ptr<Listener>> listeners_;
    std::vector<std::unique_ptr<Party>> parties_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    std::string failures_;
    size_t done_ = 0;
    std::atomic<bool> stopping_{false};
};

}  // namespace harness
