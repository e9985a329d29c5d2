// Socket helpers for the server: every wait is bounded and ends when the server stops.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lab {

// Owns one descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

enum class Io { Done, Closed, TimedOut, Stopped, Failed };

int64_t monotonic_ms();
bool stopping();

// Waits for events on fd (or for the server to stop) until the deadline (-1: none).
Io wait_for(int fd, short events, int64_t deadline_ms);

Io read_exact(int fd, void* buffer, size_t count, int timeout_ms);
Io write_all(int fd, const void* buffer, size_t count, int timeout_ms);

// Closes after the peer has had the chance to read what was sent: closing with
// unread input would reset the connection and could destroy our last reply.
void close_gracefully(Fd& fd);

bool local_endpoint(int fd, sockaddr_in& out);
bool peer_endpoint(int fd, sockaddr_in& out);
std::string address_text(in_addr address);
std::string endpoint_text(const sockaddr_in& endpoint);

// Loopback, an address of one of the host's interfaces, or inside an --allow network.
// Decided before any packet is sent toward the address.
bool destination_allowed(in_addr address);

// The IPv4 addresses of a name, by the system resolver.
bool resolve_ipv4(const std::string& name, std::vector<in_addr>& out);

}  // namespace lab
