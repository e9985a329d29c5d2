#include "tests/harness/dante_user.h"

#include <unistd.h>

#include "tests/harness/random_hex.h"

namespace harness {
namespace {

// useradd and userdel fail while another test holds the account files' lock.
bool run_with_retries(const std::string& path, const std::vector<std::string>& args, const std::string& input) {
    // Up to 30 tries, 100 ms apart, each allowed 10 seconds; any exit status but 0 counts as a
    // failure.
    for (int round = 0; round < 30; ++round) {
        if (run_program(path, args, input, 10000).status == 0) return true;
        usleep(100000);
    }
    return false;
}

}  // namespace

DanteUser::DanteUser(const std::string& address) : address_(address) {}

DanteUser::~DanteUser() { stop(); }

bool DanteUser::available() {
    return geteuid() == 0 && program_exists("/usr/sbin/danted") && program_exists("/usr/sbin/useradd") &&
           program_exists("/usr/sbin/userdel") && program_exists("/usr/sbin/chpasswd");
}

bool DanteUser::start() {
    std::string tag = random_hex(6);
    password_ = random_hex(12);
    // random_hex gives "" when it has no random bytes; giving up here comes before any account
    // exists.
    if (tag.empty() || password_.empty()) return false;
    user_ = "sockskit-" + tag;
    if (!run_with_retries("/usr/sbin/useradd", {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", user_},
                          "")) {
        return false;
    }
    // Set only once useradd has succeeded, so remove_user deletes nothing that this object did not
    // make, and still cleans up when a later step fails.
    user_made_ = true;
    // chpasswd reads "user:password" lines from standard input, which keeps the password off the
    // command line.
    if (!run_with_retries("/usr/sbin/chpasswd", {}, user_ + ":" + password_ + "\n")) return false;
    std::string log = dir_.file("socks.log");
    write_file(dir_.file("danted.conf"),
               "logoutput: " + log + "\ninternal: " + address_ + " port = 1080\nexternal: " + address_ +
                   "\n"
                   "external: ::1\n"
                   "socksmethod: username\n"
                   "clientmethod: none\n"
                   // Root reads the shadow passwords.
                   "user.privileged: root\n"
                   "user.unprivileged: nobody\n"
                   "client pass { from: 127.0.0.0/8 to: 127.0.0.0/8 }\n"
                   "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: bind connect udpassociate }\n"
                   "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: bindreply udpreply }\n"
                   "socks pass { from: 127.0.0.0/8 to: ::1/128 command: connect }\n");
    // Without -D danted stays in the foreground, so the process that Daemon forked is the server
    // it later signals.
    return daemon_.start({"/usr/sbin/danted", "-f", dir_.file("danted.conf"), "-p", dir_.file("danted.pid")}, address_,
                         1080, 10000, dir_.file("danted.out"));
}

void DanteUser::remove_user() {
    // Makes stop() repeatable: an explicit call followed by the destructor's removes the account
    // once.
    if (!user_made_) return;
    run_with_retries("/usr/sbin/userdel", {user_}, "");
    user_made_ = false;
}

void DanteUser::stop() {
    daemon_.stop();
    remove_user();
}

}  // namespace harness
