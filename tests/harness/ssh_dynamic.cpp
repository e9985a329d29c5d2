/*
 * Builds a complete private SSH set-up in a scratch directory and uses the client's dynamic
 * forwarding as the SOCKS server under test. start() generates a host key and a user key, writes
 * the files by which each side recognises the other, then runs sshd and logs in to it with ssh.
 * SOCKS clients connect to the ssh process, while sshd opens the onward connections.
 */
#include "tests/harness/ssh_dynamic.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace harness {

SshDynamic::SshDynamic(const std::string& address) : address_(address) {}

bool SshDynamic::available() {
    return program_exists("/usr/sbin/sshd") && program_exists("/usr/bin/ssh") && program_exists("/usr/bin/ssh-keygen");
}

std::string SshDynamic::log() const { return read_file(dir_.file("sshd.log")) + read_file(dir_.file("ssh.log")); }

// Each step needs the files of the one before, and the first failure returns false. On the ssh
// side, BatchMode turns any prompt into a failure instead of a hang, and ExitOnForwardFailure ends
// ssh when port 1080 cannot be bound, rather than leaving a session without its forwarding.
bool SshDynamic::start() {
    // The login is to the account running the test. The result points to storage that a later
    // getpw call may overwrite, and it is still read for the ssh arguments below, so add no such
    // call in between.
    passwd* me = getpwuid(geteuid());
    if (me == nullptr) return false;
    // host_key identifies sshd to the client; user_key logs the client in.
    for (const char* key : {"host_key", "user_key"}) {
        RunResult made =
            run_program("/usr/bin/ssh-keygen",
                        {"-q", "-t", "ed25519", "-N", "", "-C", "sockskit-test", "-f", dir_.file(key)}, "", 10000);
        if (made.status != 0) return false;
    }
    write_file(dir_.file("authorized_keys"), read_file(dir_.file("user_key.pub")), 0600);
    std::string port = std::to_string(kSshdPort);
    // The client trusts this host key alone, for this address and port.
    write_file(dir_.file("known_hosts"), "[" + address_ + "]:" + port + " " + read_file(dir_.file("host_key.pub")));
    write_file(dir_.file("sshd_config"), "ListenAddress " + address_ + ":" + port +
                                             "\n"
                                             "HostKey " +
                                             dir_.file("host_key") +
                                             "\n"
                                             "PidFile " +
                                             dir_.file("sshd.pid") +
                                             "\n"
                                             "AuthorizedKeysFile " +
                                             dir_.file("authorized_keys") +
                                             "\n"
                                             "AllowUsers " +
                                             me->pw_name +
                                             "\n"
                                             "PermitRootLogin prohibit-password\n"
                                             "PubkeyAuthentication yes\n"
                                             "PasswordAuthentication no\n"
                                             "KbdInteractiveAuthentication no\n"
                                             "UsePAM no\n"
                                             // The scratch directory is not the user's home.
                                             "StrictModes no\n"
                                             "AllowTcpForwarding yes\n"
                                             "UseDNS no\n"
                                             "LogLevel VERBOSE\n");
    // sshd refuses to start without its privilege separation directory.
    mkdir("/run/sshd", 0755);
    // -D keeps sshd in the foreground as a child that can be stopped, and -e sends its log to
    // standard error instead of syslog, so that log() can show it.
    if (!sshd_.start({"/usr/sbin/sshd", "-D", "-e", "-f", dir_.file("sshd_config")}, address_, kSshdPort, 10000,
                     dir_.file("sshd.log"))) {
        return false;
    }
    // ssh opens its forwarding only after the login, so a listening port
    // means a session is up.
    return client_.start({"/usr/bin/ssh", "-N",
                          "-F",           "/dev/null",
                          "-i",           dir_.file("user_key"),
                          "-o",           "IdentitiesOnly=yes",
                          "-o",           "BatchMode=yes",
                          "-o",           "StrictHostKeyChecking=yes",
                          "-o",           "UserKnownHostsFile=" + dir_.file("known_hosts"),
                          "-o",           "GlobalKnownHostsFile=/dev/null",
                          "-o",           "ExitOnForwardFailure=yes",
                          "-o",           "ConnectTimeout=5",
                          "-D",           address_ + ":1080",
                          "-p",           port,
                          "-l",           me->pw_name,
                          address_},
                         address_, 1080, 15000, dir_.file("ssh.log"));
}

void SshDynamic::stop() {
    // The client goes first, so it does not see its session cut by a vanishing server.
    client_.stop();
    sshd_.stop();
}

}  // namespace harness
