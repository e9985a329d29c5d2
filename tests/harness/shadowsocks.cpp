/*
 * Runs an ss-server and an ss-local from one generated configuration, so that both ends agree on
 * password, cipher and ports. Clients talk to ss-local on port 1080, which tunnels to ss-server on
 * kServerPort.
 */
#include "tests/harness/shadowsocks.h"

#include "tests/harness/random_hex.h"

namespace harness {

Shadowsocks::Shadowsocks(const std::string& address) : address_(address) {}

bool Shadowsocks::available() { return program_exists("/usr/bin/ss-server") && program_exists("/usr/bin/ss-local"); }

std::string Shadowsocks::log() const {
    return read_file(dir_.file("ss-server.log")) + read_file(dir_.file("ss-local.log"));
}

bool Shadowsocks::start() {
    // A fresh password per run, known only to this configuration file.
    std::string password = random_hex(18);
    // Without random bytes there is no password, so nothing is written or started.
    if (password.empty()) return false;
    std::string config = dir_.file("config.json");
    // ss-server listens on the server fields; ss-local listens on the local ones and connects to
    // the server ones.
    write_file(config,
               "{\n"
               "    \"server\": \"" +
                   address_ +
                   "\",\n"
                   "    \"server_port\": " +
                   std::to_string(kServerPort) +
                   ",\n"
                   "    \"local_address\": \"" +
                   address_ +
                   "\",\n"
                   "    \"local_port\": 1080,\n"
                   "    \"password\": \"" +
                   password +
                   "\",\n"
                   "    \"method\": \"chacha20-ietf-poly1305\",\n"
                   "    \"mode\": \"tcp_and_udp\",\n"
                   "    \"timeout\": 60\n"
                   "}\n",
               0600);
    // The server goes first, so the tunnel's far end is up before ss-local takes clients.
    if (!server_.start({"/usr/bin/ss-server", "-c", config, "-u", "-v"}, address_, kServerPort, 10000,
                       dir_.file("ss-server.log"))) {
        return false;
    }
    return local_.start({"/usr/bin/ss-local", "-c", config, "-u", "-v"}, address_, 1080, 10000,
                        dir_.file("ss-local.log"));
}

void Shadowsocks::stop() {
    // Reverse order of the start.
    local_.stop();
    server_.stop();
}

}  // namespace harness
