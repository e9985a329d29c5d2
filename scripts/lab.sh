#!/usr/bin/env bash
# The local lab: vsftpd and the lab SOCKS server on loopback addresses, with
# sample files and an account, and the kit's three programs against them.
#   scripts/lab.sh                 install what is missing, build, and offer the programs
#   scripts/lab.sh --check         the same without a console: runs each program and checks it
#   scripts/lab.sh --check --build DIR
#                                  use the programs already built in DIR (the test suite does)
# In check mode LAB_WRAP, when set, runs before each program (scripts/valgrind.sh
# sets it to valgrind).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
mode=interactive
prebuilt=no
while [ $# -gt 0 ]; do
    case "$1" in
        --check) mode=check; shift ;;
        --build) build=$(cd "$2" && pwd); prebuilt=yes; shift 2 ;;
        *) echo "usage: scripts/lab.sh [--check] [--build DIR]" >&2; exit 2 ;;
    esac
done

if [ "$(id -u)" -ne 0 ]; then
    echo "The lab needs root: vsftpd listens on port 21 and the lab server's ICMP relay" >&2
    echo "opens a raw socket. Run it again with sudo." >&2
    exit 1
fi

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

if [ $prebuilt = no ]; then
    "$here/scripts/setup.sh" "$build" -DKIT_TESTS=OFF -DKIT_SANITIZE=OFF -DKIT_ROOMS="ping;control;lab" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
tovarek="$build/ftp/tovarek"
pelmint="$build/ping/pelmint"
quorlin="$build/control/quorlin"

# Sample files under an anonymous root; the server may write in pub/.
mkdir -p "$lab/root/pub" "$lab/local" /var/run/vsftpd/empty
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
wait_port "$ftp_addr" 21 || { cat "$lab/vsftpd.out" >&2; exit 1; }

labsocks=("$build/lab/labsocks" --listen "$socks_addr" --auth userpass --credentials "$lab/credentials"
          --log "$lab/labsocks.log" --control)
say "${labsocks[@]}"
"${labsocks[@]}" >"$lab/labsocks.out" 2>&1 &
pids+=($!)
wait_port "$socks_addr" 1080 || { cat "$lab/labsocks.out" >&2; exit 1; }

cat <<INFO

The lab is up:
  FTP server    $ftp_addr (vsftpd; user anonymous, no password; files in pub/)
  SOCKS server  $socks_addr, port 1080 (the lab server; it also relays ICMP echo)
  SOCKS account user $user, password $password
  lab log       $lab/labsocks.log
INFO

log_lines() { wc -l < "$lab/labsocks.log"; }
read -r -a wrap <<<"${LAB_WRAP:-}"

run_quorlin() {
    echo "The lab server's log holds $(log_lines) lines."
    say "$quorlin" -l
    "${wrap[@]}" "$quorlin" -l
    # The server acts on its own time; give it a moment.
    for _ in $(seq 1 50); do [ "$(log_lines)" -le 1 ] && break; sleep 0.1; done
    echo "Now it holds $(log_lines):"
    cat "$lab/labsocks.log"
}

if [ $mode = check ]; then
    cd "$lab/local"
    say "$tovarek" "$ftp_addr" "$socks_addr" "(answers from a script)"
    out=$(printf 'y\n%s\n%s\nanonymous\ncd pub\nget hello.txt\nbye\n' "$user" "$password" |
          "${wrap[@]}" "$tovarek" "$ftp_addr" "$socks_addr")
    printf '%s\n' "$out"
    for expected in "Your ZelkD server is : $socks_addr" "230 Login successful." \
                    "250 Directory successfully changed." "File hello.txt - 31 bytes transferred in " \
                    "221 Goodbye."; do
        grep -qF "$expected" <<<"$out" || { echo "lab check failed: tovarek showed no \"$expected\"" >&2; exit 1; }
    done
    cmp -s hello.txt "$lab/root/pub/hello.txt" || { echo "lab check failed: hello.txt differs" >&2; exit 1; }

    say "$pelmint" 127.0.0.1 "$socks_addr" 56 3 "(answers from a script)"
    out=$(printf 'y\n%s\n%s\n' "$user" "$password" | "${wrap[@]}" "$pelmint" 127.0.0.1 "$socks_addr" 56 3)
    printf '%s\n' "$out"
    replies=$(grep -c '^64 bytes from 127.0.0.1: icmp_seq=' <<<"$out" || true)
    [ "$replies" -ge 3 ] || { echo "lab check failed: pelmint saw $replies replies, not 3" >&2; exit 1; }

    before=$(log_lines)
    run_quorlin
    [ "$before" -gt 1 ] && [ "$(log_lines)" -le 1 ] ||
        { echo "lab check failed: quorlin -l did not empty the log ($before lines before)" >&2; exit 1; }
    echo "lab check passed"
    exit 0
fi

cd "$lab/local"
while :; do
    cat <<MENU

What next?
  1  tovarek: an FTP session through the lab server (answer y, then the account above;
     log in to the FTP server as anonymous, type ? for the subcommands, bye to leave)
  2  pelmint: three pings of 127.0.0.1 through the lab server's UDP relay
  3  quorlin -l: empty the lab server's log
  q  stop the lab
MENU
    read -r -p "> " choice || break
    case "$choice" in
        1) say "$tovarek" "$ftp_addr" "$socks_addr"; "$tovarek" "$ftp_addr" "$socks_addr" || true ;;
        2) say "$pelmint" 127.0.0.1 "$socks_addr" 56 3; "$pelmint" 127.0.0.1 "$socks_addr" 56 3 || true ;;
        3) run_quorlin ;;
        q|Q) break ;;
    esac
done
echo "Stopping the lab."
