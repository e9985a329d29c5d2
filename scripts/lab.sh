#!/usr/bin/env bash
# The local lab: vsftpd and the lab SOCKS server on loopback addresses, with
# sample files and an account, and the kit's programs against them.
#   scripts/lab.sh            interactive: an FTP session through SOCKS
#   scripts/lab.sh --check    non-interactive: runs a scripted session and checks it
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
mode=${1:-interactive}
ftp_addr=127.77.0.21
socks_addr=127.77.0.80
lab=$(mktemp -d /tmp/sockskit-lab-XXXXXX)
pids=()

cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$lab"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say() { printf '\n+ %s\n' "$*"; }

"$here/scripts/setup.sh" "$build" -DKIT_TESTS=OFF -DKIT_SANITIZE=OFF -DKIT_ROOMS="ping;control;lab" -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Sample files under an anonymous root; the server may write in pub/.
mkdir -p "$lab/root/pub" /var/run/vsftpd/empty
chmod 755 "$lab" "$lab/root"
chown ftp "$lab/root/pub" 2>/dev/null || chmod 777 "$lab/root/pub"
printf 'Hello from the lab FTP server.\n' > "$lab/root/pub/hello.txt"
head -c 100000 /dev/urandom > "$lab/root/pub/random.bin"
cat > "$lab/vsftpd.conf" <<CONF
listen=YES
background=NO
listen_address=$ftp_addr
listen_port=21
connect_from_port_20=NO
anonymous_enable=YES
no_anon_password=YES
local_enable=NO
anon_root=$lab/root
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_umask=022
seccomp_sandbox=NO
xferlog_enable=YES
xferlog_std_format=NO
log_ftp_protocol=YES
vsftpd_log_file=$lab/vsftpd.log
secure_chroot_dir=/var/run/vsftpd/empty
CONF

user=labuser
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
printf '%s:%s\n' "$user" "$password" > "$lab/credentials"
chmod 600 "$lab/credentials"

wait_port() {  # address port
    for _ in $(seq 1 100); do
        (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null && return 0
        sleep 0.05
    done
    echo "nothing listens on $1:$2" >&2
    return 1
}

say /usr/sbin/vsftpd "$lab/vsftpd.conf"
/usr/sbin/vsftpd "$lab/vsftpd.conf" >"$lab/vsftpd.out" 2>&1 &
pids+=($!)
wait_port "$ftp_addr" 21

labsocks=("$build/lab/labsocks" --listen "$socks_addr" --auth userpass --credentials "$lab/credentials"
          --log "$lab/labsocks.log" --control)
say "${labsocks[@]}"
"${labsocks[@]}" >"$lab/labsocks.out" 2>&1 &
pids+=($!)
wait_port "$socks_addr" 1080

cat <<INFO

The lab is up:
  FTP server   $ftp_addr (vsftpd, user anonymous, no password; files in pub/)
  SOCKS server $socks_addr port 1080 (the lab server)
  SOCKS account: user $user, password $password
INFO

if [ "$mode" = "--check" ]; then
    input=$(printf 'y\n%s\n%s\nanonymous\npwd\ncd pub\nsys\nbye\n' "$user" "$password")
    say "$build/ftp/tovarek" "$ftp_addr" "$socks_addr" "(answers from a script)"
    out=$(printf '%s\n' "$input" | "$build/ftp/tovarek" "$ftp_addr" "$socks_addr")
    printf '%s\n' "$out"
    for expected in "Your ZelkD server is : $socks_addr" "230 Login successful." \
                    "250 Directory successfully changed." "221 Goodbye."; do
        grep -qF "$expected" <<<"$out" || { echo "lab check failed: no \"$expected\"" >&2; exit 1; }
    done
    echo "lab check passed"
    exit 0
fi

cat <<INFO

Answer y to the first question and give the SOCKS account above; log in to
the FTP server as anonymous. Type ? for the subcommands, bye to leave.
INFO
say "$build/ftp/tovarek" "$ftp_addr" "$socks_addr"
"$build/ftp/tovarek" "$ftp_addr" "$socks_addr" || true
