// kit_servers: starts real servers of the tests on loopback addresses of their
// own and keeps them until standard input closes, for scripts that check them
// from outside (scripts/matrix.sh). One line per server on standard output:
// "KIND ADDRESS PORT USER"; a password goes to DIR/KIND.password (mode 0600).
//   kit_servers --secrets DIR [--lifetime SECONDS] KIND...
// KIND: address (an address, no server) vsftpd dante dante-user microsocks microsocks-user ssh-d ss-local lab
// lab-user
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/harness/dante_user.h"
#include "tests/harness/random_hex.h"
#include "tests/harness/servers.h"
#include "tests/harness/shadowsocks.h"
#include "tests/harness/ssh_dynamic.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

struct Started {
    std::unique_ptr<harness::Vsftpd> ftp;
    std::unique_ptr<harness::SocksServer> socks;
    std::unique_ptr<harness::DanteUser> dante_user;
    std::unique_ptr<harness::SshDynamic> ssh;
    std::unique_ptr<harness::Shadowsocks> ss;
};

int usage() {
    std::fprintf(stderr,
                 "usage: kit_servers --secrets DIR [--lifetime SECONDS] KIND...\n"
                 "KIND: address vsftpd dante dante-user microsocks microsocks-user ssh-d ss-local lab lab-user\n");
    return 2;
}

bool start(const std::string& kind, const std::string& secrets, Started& s) {
    std::string address = harness::next_loopback_address();
    std::string user, password, port = "1080";
    bool ok = false;
    if (kind == "address") {
        // An address of its own and no server (a checker's own, or its foreign one).
        ok = true;
        port = "-";
    } else if (kind == "vsftpd") {
        s.ftp = std::make_unique<harness::Vsftpd>(address);
        ok = harness::Vsftpd::available() && s.ftp->start();
        port = "21";
    } else if (kind == "dante" || kind == "microsocks" || kind == "lab" || kind == "microsocks-user" ||
               kind == "lab-user") {
        harness::SocksServer::Kind k = kind == "dante"                    ? harness::SocksServer::Dante
                                       : kind.rfind("microsocks", 0) == 0 ? harness::SocksServer::Microsocks
                                                                          : harness::SocksServer::Lab;
        if (kind.find("-user") != std::string::npos) {
            user = "kituser";
            password = harness::random_hex(12);
            if (password.empty()) return false;
        }
        s.socks = std::make_unique<harness::SocksServer>(k, address, user, password);
        ok = harness::SocksServer::available(k) && s.socks->start();
    } else if (kind == "dante-user") {
        s.dante_user = std::make_unique<harness::DanteUser>(address);
        ok = harness::DanteUser::available() && s.dante_user->start();
        user = s.dante_user->user();
        password = s.dante_user->password();
    } else if (kind == "ssh-d") {
        s.ssh = std::make_unique<harness::SshDynamic>(address);
        ok = harness::SshDynamic::available() && s.ssh->start();
    } else if (kind == "ss-local") {
        s.ss = std::make_unique<harness::Shadowsocks>(address);
        ok = harness::Shadowsocks::available() && s.ss->start();
    } else {
        std::fprintf(stderr, "kit_servers: unknown kind %s\n", kind.c_str());
        return false;
    }
    if (!ok) {
        std::fprintf(stderr, "kit_servers: %s did not start on %s\n", kind.c_str(), address.c_str());
        return false;
    }
    if (!password.empty()) {
        harness::write_file(secrets + "/" + kind + ".password", password, 0600);
    }
    std::printf("%s %s %s %s\n", kind.c_str(), address.c_str(), port.c_str(), user.empty() ? "-" : user.c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string secrets;
    long lifetime = 900;
    std::vector<std::string> kinds;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--secrets" && i + 1 < argc) {
            secrets = argv[++i];
        } else if (a == "--lifetime" && i + 1 < argc) {
            lifetime = std::strtol(argv[++i], nullptr, 10);
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else {
            kinds.push_back(a);
        }
    }
    if (secrets.empty() || kinds.empty() || lifetime <= 0) return usage();
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    signal(SIGPIPE, SIG_IGN);
    std::vector<Started> started(kinds.size());
    int status = 0;
    for (size_t i = 0; i < kinds.size() && status == 0; ++i) {
        if (!start(kinds[i], secrets, started[i])) status = 1;
    }
    if (status == 0) {
        std::printf("ready\n");
        std::fflush(stdout);
        // Until standard input closes, a signal, or the lifetime ends.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
        while (g_stop == 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd in = {0, POLLIN, 0};
            if (poll(&in, 1, 200) > 0) {
                char buf[256];
                if (read(0, buf, sizeof buf) <= 0) break;
            }
        }
    }
    // The servers stop, by PID, as their starters go.
    started.clear();
    return status;
}
