#include "tests/harness/servers.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace harness {

Vsftpd::Vsftpd(const std::string& address) : address_(address) {
    mkdir(root().c_str(), 0755);
    mkdir(pub().c_str(), 0755);
    if (passwd* ftp = getpwnam("ftp")) {
        if (chown(pub().c_str(), ftp->pw_uid, ftp->pw_gid) != 0) {
            chmod(pub().c_str(), 0777);
        }
    }
    write_file(dir_.file("vsftpd.conf"),
               "listen=YES\n"
               "background=NO\n"
               "listen_address=" + address + "\n"
               "listen_port=21\n"
               "connect_from_port_20=NO\n"
               "anonymous_enable=YES\n"
               "no_anon_password=YES\n"
               "local_enable=NO\n"
               "anon_root=" + root() + "\n"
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
               "vsftpd_log_file=" + dir_.file("vsftpd.log") + "\n"
               "secure_chroot_dir=/var/run/vsftpd/empty\n");
}

bool Vsftpd::available() { return program_exists("/usr/sbin/vsftpd"); }

bool Vsftpd::start() {
    mkdir("/var/run/vsftpd", 0755);
    mkdir("/var/run/vsftpd/empty", 0755);
    return daemon_.start({"/usr/sbin/vsftpd", dir_.file("vsftpd.conf")}, address_, 21, 10000,
                         dir_.file("vsftpd.out"));
}

}  // namespace harness
