#include "tests/lab/lab_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace labtest {

const char kUser[] = "kit";
const char kPassword[] = "s3cret-lab";

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out += static_cast<char>(v);
    }
    return out;
}

std::string ipv4_field(const std::string& dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted.c_str(), &a);
    return std::string(reinterpret_cast<const char*>(&a), 4);
}

std::string port_field(uint16_t port) { return bytes({port >> 8, port & 0xff}); }

std::string endpoint_field(const sockaddr_in& e) {
    return std::string(reinterpret_cast<const char*>(&e.sin_addr), 4) +
           std::string(reinterpret_cast<const char*>(&e.sin_port), 2);
}

std::string hex(const std::string& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : data) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string request_ipv4(int command, const std::string& address, uint16_t port) {
    return bytes({5, command, 0, 1}) + ipv4_field(address) + port_field(port);
}

std::string request_name(int command, const std::string& name, uint16_t port) {
    return bytes({5, command, 0, 3, static_cast<int>(name.size())}) + name + port_field(port);
}

std::string sub_negotiation(int version, const std::string& user, const std::string& password) {
    return bytes({version, static_cast<int>(user.size())}) + user + bytes({static_cast<int>(password.size())}) +
           password;
}

// ------------------------------------------------------------------- Socket

Socket::~Socket() { close(); }

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void Socket::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool Socket::send(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, 10000) <= 0) {
            return false;
        }
        ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN) {
            return false;
        }
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    return true;
}

std::string Socket::receive(size_t count, int timeout_ms) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buf[65536];
        size_t want = std::min(sizeof buf, count - out.size());
        ssize_t n = recv(fd_, buf, want, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            break;
        }
        if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::string Socket::receive_all(int timeout_ms) { return receive(SIZE_MAX, timeout_ms); }

bool Socket::ends(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) {
        return false;
    }
    char byte;
    ssize_t n = recv(fd_, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

void Socket::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

sockaddr_in Socket::local() const {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    return a;
}

sockaddr_in Socket::peer() const {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    return a;
}

sockaddr_in endpoint(const std::string& address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

Socket connect_tcp(const std::string& address, int port, const std::string& from) {
    Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!from.empty()) {
        sockaddr_in local = endpoint(from, 0);
        if (bind(s.fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            return Socket();
        }
    }
    sockaddr_in target = endpoint(address, static_cast<uint16_t>(port));
    if (connect(s.fd(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        return Socket();
    }
    return s;
}

Socket udp_socket(const std::string& address) {
    Socket s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in local = endpoint(address, 0);
    if (bind(s.fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        return Socket();
    }
    return s;
}

bool send_datagram(const Socket& s, const sockaddr_in& to, const std::string& data) {
    return sendto(s.fd(), data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(data.size());
}

std::string receive_datagram(const Socket& s, int timeout_ms) {
    pollfd p{s.fd(), POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) {
        return "";
    }
    char buf[65536];
    ssize_t n = recv(s.fd(), buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// ----------------------------------------------------------------- Listener

Listener::Listener(const std::string& address, bool listening)
    : socket_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in local = endpoint(address, 0);
    if (bind(socket_.fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (listening && listen(socket_.fd(), 4) != 0)) {
        socket_.close();
    }
}

int Listener::port() const { return ntohs(socket_.local().sin_port); }

Socket Listener::accept(int timeout_ms) {
    pollfd p{socket_.fd(), POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) {
        return Socket();
    }
    return Socket(accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
}

// ---------------------------------------------------------------- LabServer

LabServer::LabServer() : address_(harness::next_loopback_address()) {}

bool LabServer::start(const std::vector<std::string>& extra_args) {
    args_ = {"--listen", address_, "--log", log_path()};
    args_.insert(args_.end(), extra_args.begin(), extra_args.end());
    for (const auto& a : extra_args) {
        user_password_ = user_password_ || a == "userpass";
    }
    run_ = std::make_unique<harness::ProgramRun>(LABSOCKS_PATH, args_);
    std::string banner = "labsocks: listening on " + address_ + ":1080, authentication ";
    if (!run_->wait_for(banner, 10000)) {
        stop();
        run_.reset();
        return false;
    }
    return true;
}

std::string LabServer::log() const { return harness::read_file(log_path()); }

bool LabServer::wait_for_log(const std::string& text, int timeout_ms) const {
    for (int waited = 0; waited <= timeout_ms; waited += 20) {
        if (log().find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

harness::RunResult LabServer::stop(int sig) {
    if (run_ == nullptr) {
        return {};
    }
    run_->signal(sig);
    return run_->finish(10000);
}

Socket LabServer::negotiated(const std::string& from) {
    Socket s = connect_tcp(address_, kPort, from);
    if (!s.valid()) {
        return s;
    }
    if (!user_password_) {
        s.send(bytes({5, 1, 0}));
        return s.receive(2) == bytes({5, 0}) ? std::move(s) : Socket();
    }
    s.send(bytes({5, 2, 2, 0}));
    if (s.receive(2) != bytes({5, 2})) {
        return Socket();
    }
    s.send(sub_negotiation(5, kUser, kPassword));
    return s.receive(2) == bytes({5, 0}) ? std::move(s) : Socket();
}

void LabTest::TearDown() {
    if (!server.started()) {
        return;
    }
    harness::RunResult end = server.stop();
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.err, "");
}

// ----------------------------------------------------------- PrivateNetwork

PrivateNetwork::PrivateNetwork() {
    previous_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (previous_ < 0 || unshare(CLONE_NEWNET) != 0) {
        return;
    }
    entered_ = true;
    if (!ip({"link", "set", "lo", "up"})) {
        entered_ = false;
    }
}

PrivateNetwork::~PrivateNetwork() {
    if (previous_ >= 0) {
        if (setns(previous_, CLONE_NEWNET) != 0) {
            ADD_FAILURE() << "could not return to the test's network namespace";
        }
        ::close(previous_);
    }
}

bool PrivateNetwork::ip(const std::vector<std::string>& args) {
    const std::string path = harness::program_exists("/usr/sbin/ip") ? "/usr/sbin/ip" : "/sbin/ip";
    harness::RunResult run = harness::run_program(path, args);
    EXPECT_EQ(run.err, "") << "ip " << args.front();
    return run.status == 0;
}

void LabIsolated::SetUp() {
    if (!network.entered()) {
        GTEST_SKIP() << "no network namespace of our own here (needs root or CAP_SYS_ADMIN)";
    }
}

}  // namespace labtest
