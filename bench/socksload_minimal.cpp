// The least a SOCKS v5 load client can do, for the bench to hold socksload
// against: per thread an epoll and its sessions (connect, greeting, CONNECT
// to an echo peer of its own, 64 bytes each way, close), each started when
// one ends; no timing, no checks but the lengths.
// Usage: socksload_minimal SERVER_IPV4|--direct CONCURRENCY THREADS SECONDS
// Prints the completed sessions a second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> stop{false};
std::atomic<long> completed{0};
sockaddr_in server{}, peer{};
bool direct = false;

enum Step { Connecting, Method, Reply, Echo };
struct Session {
    int fd = -1;
    Step step = Connecting;
    size_t got = 0;
};

void start(int ep, Session& s, uint64_t tag) {
    s.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const sockaddr_in& to = direct ? peer : server;
    connect(s.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    s.step = Connecting;
    s.got = 0;
    epoll_event e{EPOLLOUT, {.u64 = tag}};
    epoll_ctl(ep, EPOLL_CTL_ADD, s.fd, &e);
}

void client(int sessions) {
    int ep = epoll_create1(0);
    std::vector<Session> all(static_cast<size_t>(sessions));
    for (size_t i = 0; i < all.size(); ++i) start(ep, all[i], i);
    unsigned char request[10] = {5, 1, 0, 1};
    std::memcpy(request + 4, &peer.sin_addr, 4);
    std::memcpy(request + 8, &peer.sin_port, 2);
    unsigned char data[64] = {}, in[512];
    epoll_event events[256];
    while (!stop.load(std::memory_order_relaxed)) {
        int n = epoll_wait(ep, events, 256, 10);
        for (int k = 0; k < n; ++k) {
            Session& s = all[events[k].data.u64];
            if (s.step == Connecting) {
                epoll_event e{EPOLLIN, {.u64 = events[k].data.u64}};
                epoll_ctl(ep, EPOLL_CTL_MOD, s.fd, &e);
                if (direct) {
                    (void)!send(s.fd, data, 64, MSG_NOSIGNAL);
                    s.step = Echo;
                } else {
                    (void)!send(s.fd, "\x05\x01\x00", 3, MSG_NOSIGNAL);
                    s.step = Method;
                }
                continue;
            }
            ssize_t r = recv(s.fd, in, sizeof in, 0);
            if (r <= 0) {
                close(s.fd);
                start(ep, s, events[k].data.u64);
                continue;
            }
            s.got += static_cast<size_t>(r);
            if (s.step == Method && s.got >= 2) {
                s.got = 0;
                s.step = Reply;
                (void)!send(s.fd, request, sizeof request, MSG_NOSIGNAL);
            } else if (s.step == Reply && s.got >= 10) {
                s.got -= 10;
                s.step = Echo;
                (void)!send(s.fd, data, 64, MSG_NOSIGNAL);
            }
            if (s.step == Echo && s.got >= 64) {
                completed.fetch_add(1, std::memory_order_relaxed);
                close(s.fd);
                start(ep, s, events[k].data.u64);
            }
        }
    }
}

void echo(int listener) {
    int ep = epoll_create1(0);
    epoll_event e{EPOLLIN, {.fd = listener}};
    epoll_ctl(ep, EPOLL_CTL_ADD, listener, &e);
    epoll_event events[256];
    unsigned char buffer[4096];
    while (!stop.load(std::memory_order_relaxed)) {
        int n = epoll_wait(ep, events, 256, 10);
        for (int k = 0; k < n; ++k) {
            int fd = events[k].data.fd;
            if (fd == listener) {
                for (int c; (c = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
                    int one = 1;
                    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    epoll_event ce{EPOLLIN, {.fd = c}};
                    epoll_ctl(ep, EPOLL_CTL_ADD, c, &ce);
                }
                continue;
            }
            ssize_t r = recv(fd, buffer, sizeof buffer, 0);
            if (r <= 0) {
                close(fd);
            } else {
                (void)!send(fd, buffer, static_cast<size_t>(r), MSG_NOSIGNAL);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: socksload_minimal SERVER_IPV4|--direct CONCURRENCY THREADS SECONDS\n");
        return 2;
    }
    direct = std::strcmp(argv[1], "--direct") == 0;
    server.sin_family = AF_INET;
    server.sin_port = htons(1080);
    if (!direct && inet_pton(AF_INET, argv[1], &server.sin_addr) != 1) return 2;
    int concurrency = std::atoi(argv[2]), threads = std::atoi(argv[3]);
    double seconds = std::atof(argv[4]);
    peer.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    std::vector<std::thread> all;
    for (int i = 0; i < threads; ++i) {
        int l = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        int one = 1;
        setsockopt(l, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        if (bind(l, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 || listen(l, 4096) != 0) return 1;
        socklen_t length = sizeof peer;
        getsockname(l, reinterpret_cast<sockaddr*>(&peer), &length);
        all.emplace_back(echo, l);
    }
    for (int i = 0; i < threads; ++i) all.emplace_back(client, concurrency / threads + (i < concurrency % threads));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : all) t.join();
    std::printf("%.1f\n", static_cast<double>(completed.load()) / seconds);
    return 0;
}
