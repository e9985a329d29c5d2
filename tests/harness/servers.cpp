/*
 * Fixtures that write a private configuration into a scratch directory, start a server process on
 * a given address and port, and leave its log where the test can read it. For vsftpd the
 * constructor writes the files, so settings can be appended before the start; for the SOCKS
 * servers start() writes them, choosing file and arguments by kind and by whether a user name was
 * given. The temporary system account is separate: it must exist before a server that checks the
 * password database is asked to authenticate it, and it goes away with its object.
 */
#include "tests/harness/servers.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace harness {

// Creates root() before pub(), since mkdir makes one level only. The root stays with the account
// running the test at mode 0755, because vsftpd refuses an anonymous login whose chroot directory
// is writable by the login user; uploads therefore go into pub().
Vsftpd::Vsftpd(const std::string& address, int port) : address_(address), port_(port) {
    mkdir(root().c_str(), 0755);
    mkdir(pub().c_str(), 0755);
    if (passwd* ftp = getpwnam("ftp")) {
        // Anonymous sessions act as the ftp account, so it must be able to write here. Changing
        // the owner needs privilege; when that fails, the mode is opened instead.
        if (chown(pub().c_str(), ftp->pw_uid, ftp->pw_gid) != 0) {
            chmod(pub().c_str(), 0777);
        }
    }
    write_file(dir_.file("vsftpd.conf"),
               "listen=YES\n"
               "background=NO\n"
               "listen_address=" +
                   address +
                   "\n"
                   "listen_port=" +
                   std::to_string(port) +
                   "\n"
                   "connect_from_port_20=NO\n"
                   "anonymous_enable=YES\n"
                   "no_anon_password=YES\n"
                   "local_enable=NO\n"
                   "anon_root=" +
                   root() +
                   "\n"
                   "write_enable=YES\n"
                   "anon_upload_enable=YES\n"
                   "anon_mkdir_write_enable=YES\n"
                   "anon_other_write_enable=YES\n"
                   "anon_umask=022\n"
                   "local_umask=022\n"
                   "seccomp_sandbox=NO\n"
                   "xferlog_enable=YES\n"
                   "xferlog_std_format=NO\n"
                   "log_ftp_protocol=YES\n"
                   "vsftpd_log_file=" +
                   dir_.file("vsftpd.log") +
                   "\n"
                   "secure_chroot_dir=/var/run/vsftpd/empty\n");
}

bool Vsftpd::available() { return program_exists("/usr/sbin/vsftpd"); }

void Vsftpd::add_setting(const std::string& line) {
    // Rewrites the whole file with the line at its end. vsftpd reads its configuration when it
    // starts, so a line added to a running server changes nothing until the next start.
    write_file(dir_.file("vsftpd.conf"), read_file(dir_.file("vsftpd.conf")) + line + "\n");
}

bool Vsftpd::start() {
    // The parent comes first, then the directory named by secure_chroot_dir. Results are not
    // checked because both usually exist already; if the directory is really absent, vsftpd itself
    // fails.
    mkdir("/var/run/vsftpd", 0755);
    mkdir("/var/run/vsftpd/empty", 0755);
    return daemon_.start({"/usr/sbin/vsftpd", dir_.file("vsftpd.conf")}, address_, port_, 10000,
                         dir_.file("vsftpd.out"));
}

std::string labsocks_path() {
#ifdef LABSOCKS_PATH
    return LABSOCKS_PATH;
#else
    return "";
#endif
}

// An empty user name selects no authentication in start(), and the password is then unused.
SocksServer::SocksServer(Kind kind, const std::string& address, const std::string& user, const std::string& password,
                         int port)
    : kind_(kind), address_(address), user_(user), password_(password), port_(port) {}

std::string SocksServer::name(Kind kind) {
    switch (kind) {
    case Dante: return "Dante";
    case Microsocks: return "microsocks";
    default: return "labsocks";
    }
}

bool SocksServer::available(Kind kind) {
    switch (kind) {
    case Dante: return program_exists("/usr/sbin/danted");
    case Microsocks: return program_exists("/usr/bin/microsocks");
    // An empty path counts as not available, without looking for a program.
    default: return !labsocks_path().empty() && program_exists(labsocks_path());
    }
}

bool SocksServer::start() {
    // This is the file log() reads. Dante is pointed to it by logoutput and the lab server by
    // --log, with their other output in files of their own; microsocks gets no log option, so its
    // process output goes here directly.
    std::string log = dir_.file("socks.log");
    switch (kind_) {
    case Dante:
        // Measured settings: "username none" in this order (the other never
        // offers username), root to read the password database.
        write_file(dir_.file("danted.conf"),
                   "logoutput: " + log +
                       "\n"
                       "internal: " +
                       address_ + " port = " + std::to_string(port_) +
                       "\n"
                       "external: " +
                       address_ +
                       "\n"
                       // IPv6 destinations leave from ::1.
                       "external: ::1\n"
                       "socksmethod: " +
                       std::string(user_.empty() ? "none" : "username none") +
                       "\n"
                       "clientmethod: none\n"
                       "user.privileged: root\n"
                       "user.unprivileged: nobody\n"
                       "client pass { from: 127.0.0.0/8 to: 127.0.0.0/8 }\n"
                       "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: bind connect udpassociate }\n"
                       "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: bindreply udpreply }\n"
                       "socks pass { from: 127.0.0.0/8 to: ::1/128 command: connect }\n");
        return daemon_.start({"/usr/sbin/danted", "-f", dir_.file("danted.conf"), "-p", dir_.file("danted.pid")},
                             address_, port_, 10000, dir_.file("danted.out"));
    case Microsocks:
        // microsocks accepts -u and -P only together, so without a user name both are left out.
        if (user_.empty()) {
            return daemon_.start({"/usr/bin/microsocks", "-i", address_, "-p", std::to_string(port_)}, address_, port_,
                                 10000, log);
        }
        return daemon_.start(
            {"/usr/bin/microsocks", "-i", address_, "-p", std::to_string(port_), "-u", user_, "-P", password_},
            address_, port_, 10000, log);
    default:
        if (user_.empty()) {
            return daemon_.start({labsocks_path(), "--listen", address_, "--port", std::to_string(port_), "--log", log},
                                 address_, port_, 10000, dir_.file("labsocks.out"));
        }
        // Must be written before the start, as the server is given only the path. The file holds
        // one user:password line, readable by its owner alone.
        write_file(dir_.file("credentials"), user_ + ":" + password_ + "\n", 0600);
        return daemon_.start({labsocks_path(), "--listen", address_, "--port", std::to_string(port_), "--auth",
                              "userpass", "--credentials", dir_.file("credentials"), "--log", log},
                             address_, port_, 10000, dir_.file("labsocks.out"));
    }
}

// Makes the account, then sets its password; made() is true only if both worked. Callers must
// check it, since name() and password() are filled in either way.
SystemUser::SystemUser() {
    // Unique on the machine: the eight worktrees' tests make users side by side.
    static int made_here = 0;
    // The process id keeps concurrent test processes apart and the counter separates users within
    // one process: the first user made by process 1234 is skt1234x1.
    name_ = "skt" + std::to_string(getpid()) + "x" + std::to_string(++made_here);
    password_ = "pw" + std::to_string(getpid() * 7919 + made_here) + "Kx";
    if (geteuid() != 0 || !program_exists("/usr/sbin/useradd")) return;
    // useradd fails while another one holds the password files' lock: a few tries.
    for (int attempt = 0; attempt < 10 && !made_; ++attempt) {
        // -M makes no home directory and -N no group of the same name, so userdel has only the
        // account to remove.
        auto r = run_program("/usr/sbin/useradd", {"-M", "-N", "-s", "/usr/sbin/nologin", name_});
        made_ = r.status == 0;
        // Ten failed tries sleep for about two seconds in all.
        if (!made_) usleep(200 * 1000);
    }
    if (!made_) return;
    bool password_set = false;
    for (int attempt = 0; attempt < 10 && !password_set; ++attempt) {
        // chpasswd reads name:password lines from its standard input, hence the empty argument
        // list.
        password_set = run_program("/usr/sbin/chpasswd", {}, name_ + ":" + password_ + "\n").status == 0;
        if (!password_set) usleep(200 * 1000);
    }
    // The account exists at this point but is useless for a login, so it is reported as not made.
    // The destructor still removes it.
    if (!password_set) made_ = false;
}

SystemUser::~SystemUser() {
    // Asks the password database rather than made_, which is also false when the account was
    // created but its password could not be set.
    if (getpwnam(name_.c_str()) == nullptr) return;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (run_program("/usr/sbin/userdel", {name_}).status == 0) return;
        usleep(200 * 1000);
    }
}

}  // namespace harness
