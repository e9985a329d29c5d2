#!/usr/bin/env bash
# The local lab: vsftpd and the lab SOCKS server on loopback addresses, with
# sample files and an account, and the kit's programs against them.
#   scripts/lab.sh                 install what is missing, build, and offer the programs
#   scripts/lab.sh --check         the same without a console: runs each program and checks it
#   scripts/lab.sh --check --build DIR
#                                  use the programs already built in DIR (the test suite does)
#   --ftp-address A, --socks-address A
#                                  other loopback addresses (the test suite's own, so that
#                                  it runs beside a lab)
# The default addresses lie outside 127.20-127.219.x.x, which the tests hand
# out to their servers.
# In check mode LAB_WRAP, when set, runs before each program (scripts/valgrind.sh
# sets it to valgrind).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
mode=interactive
prebuilt=no
ftp_addr=127.230.0.21
socks_addr=127.230.0.80
while [ $# -gt 0 ]; do
    case "$1" in
        --check) mode=check; shift ;;
        --build) build=$(cd "$2" && pwd); prebuilt=yes; shift 2 ;;
        --ftp-address) ftp_addr=$2; shift 2 ;;
        --socks-address) socks_addr=$2; shift 2 ;;
        *) echo "usage: scripts/lab.sh [--check] [--build DIR] [--ftp-address A] [--socks-address A]" >&2; exit 2 ;;
    esac
done
for address in "$ftp_addr" "$socks_addr"; do
    if ! [[ $address =~ ^127\.([0-9]{1,3}\.){2}[0-9]{1,3}$ ]]; then
        echo "scripts/lab.sh: $address is no loopback address (127.x.y.z)" >&2
        exit 2
    fi
done

if [ "$(id -u)" -ne 0 ]; then
    echo "The lab needs root: vsftpd listens on port 21 and the lab server's ICMP relay" >&2
    echo "opens a raw socket. Run it again with sudo." >&2
    exit 1
fi

# Something already listening there (another lab, most likely) would answer in
# our servers' place, with another account.
taken() {  # address port
    timeout 2 bash -c 'exec 3<>"/dev/tcp/$0/$1"' "$1" "$2" 2>/dev/null
}
check_free() {
    local endpoint
    for endpoint in "$ftp_addr:21" "$socks_addr:1080"; do
        if taken "${endpoint%:*}" "${endpoint##*:}"; then
            echo "$endpoint is already taken (another lab running?)" >&2
            exit 1
        fi
    done
}
check_free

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
    "$here/scripts/setup.sh" "$build" -DKIT_TESTS=OFF -DKIT_SANITIZE=OFF -DKIT_ROOMS="ping;control;lab;check" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo
    # The build took a while: look again.
    check_free
fi
tovarek="$build/ftp/tovarek"
pelmint="$build/ping/pelmint"
quorlin="$build/control/quorlin"
sockscheck="$build/check/sockscheck"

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

# Until the server we started listens; it must still run then, or what
# answered is somebody else's.
wait_started() {  # pid address port output
    for _ in $(seq 1 100); do
        kill -0 "$1" 2>/dev/null || break
        if taken "$2" "$3"; then
            kill -0 "$1" 2>/dev/null && return 0
            break
        fi
        sleep 0.05
    done
    cat "$4" >&2
    if kill -0 "$1" 2>/dev/null; then
        echo "nothing listens on $2:$3" >&2
    elif taken "$2" "$3"; then
        echo "$2:$3 is already taken (another lab running?)" >&2
    else
        echo "the server for $2:$3 ended at its start (its output above)" >&2
    fi
    return 1
}

say /usr/sbin/vsftpd "$lab/vsftpd.conf"
/usr/sbin/vsftpd "$lab/vsftpd.conf" >"$lab/vsftpd.out" 2>&1 &
pids+=($!)
wait_started "$!" "$ftp_addr" 21 "$lab/vsftpd.out" || exit 1

labsocks=("$build/lab/labsocks" --listen "$socks_addr" --auth userpass --credentials "$lab/credentials"
          --log "$lab/labsocks.log" --control)
say "${labsocks[@]}"
# One server at a time takes the control requests. Tests that hold them do so
# for a moment, so check mode waits up to 15 s for them; a lab holds them for
# good, and then it says so.
for attempt in $(seq 1 30); do
    "${labsocks[@]}" >"$lab/labsocks.out" 2>&1 &
    pids+=($!)
    wait_started "$!" "$socks_addr" 1080 "$lab/labsocks.out" 2>"$lab/start.err" && break
    if [ $mode = check ] && [ "$attempt" -lt 30 ] && grep -q "takes control requests already" "$lab/labsocks.out"; then
        sleep 0.5
        continue
    fi
    cat "$lab/start.err" >&2
    exit 1
done

cat <<INFO

The lab is up:
  FTP server    $ftp_addr (vsftpd; user anonymous, no password; files in pub/)
  SOCKS server  $socks_addr, port 1080 (the lab server; it also relays ICMP echo)
  SOCKS account user $user, password $password
  lab log       $lab/labsocks.log
INFO

log_lines() { wc -l < "$lab/labsocks.log"; }
read -r -a wrap <<<"${LAB_WRAP:-}"

fail() { echo "lab check failed: $*" >&2; exit 1; }

# Runs a program (its answers on standard input), shows what it wrote and
# keeps that in out and its status in status.
run_program() {  # program arguments...
    out=$("${wrap[@]}" "$@") && status=0 || status=$?
    printf '%s\n' "$out"
}

run_quorlin() {
    echo "The lab server's log holds $(log_lines) lines."
    say "$quorlin" -l
    "${wrap[@]}" "$quorlin" -l && status=0 || status=$?
    # The server acts on its own time; give it a moment.
    for _ in $(seq 1 50); do [ "$(log_lines)" -le 1 ] && break; sleep 0.1; done
    echo "Now it holds $(log_lines):"
    cat "$lab/labsocks.log"
}

# sockscheck runs tovarek and pelmint for its kit.* checks: beside it once
# installed, here from the build tree.
checker_path="$build/ftp:$build/ping:$PATH"
shown_path="PATH=$build/ftp:$build/ping:\$PATH"
checker=("$sockscheck" -u "$user" --kit-auth --foreign "${socks_addr%.*}.9" --ftp "$ftp_addr" "$socks_addr")

if [ $mode = check ]; then
    cd "$lab/local"
    say "$tovarek" "$ftp_addr" "$socks_addr" "(answers from a script)"
    run_program "$tovarek" "$ftp_addr" "$socks_addr" <<<"$(printf 'y\n%s\n%s\nanonymous\ncd pub\nget hello.txt\nbye' \
        "$user" "$password")"
    for expected in "Your ZelkD server is : $socks_addr" "230 Login successful." \
                    "250 Directory successfully changed." "File hello.txt - 31 bytes transferred in " \
                    "221 Goodbye."; do
        grep -qF "$expected" <<<"$out" || fail "tovarek showed no \"$expected\""
    done
    [ "$status" -eq 0 ] || fail "tovarek ended with status $status"
    cmp -s hello.txt "$lab/root/pub/hello.txt" || fail "hello.txt differs"

    say "$pelmint" 127.0.0.1 "$socks_addr" 56 3 "(answers from a script)"
    run_program "$pelmint" 127.0.0.1 "$socks_addr" 56 3 <<<"$(printf 'y\n%s\n%s' "$user" "$password")"
    replies=$(grep -c '^64 bytes from 127.0.0.1: icmp_seq=' <<<"$out" || true)
    [ "$replies" -ge 3 ] || fail "pelmint saw $replies replies, not 3"
    [ "$status" -eq 0 ] || fail "pelmint ended with status $status"

    say "SOCKSCHECK_PASSWORD=(the account's)" "$shown_path" "${checker[@]}"
    SOCKSCHECK_PASSWORD=$password PATH=$checker_path run_program "${checker[@]}" </dev/null
    # What the kit's programs rely on must pass; the RFC 1928 UDP checks fail
    # by design, since the relay is made for pelmint.
    for check in auth.kit-form connect.ipv4 bind.accept kit.ftp kit.ping; do
        grep -qE "^${check//./\\.} +pass " <<<"$out" || fail "sockscheck's $check did not pass"
    done
    [ "$status" -le 1 ] || fail "sockscheck ended with status $status"

    before=$(log_lines)
    run_quorlin
    [ "$status" -eq 0 ] || fail "quorlin ended with status $status"
    [ "$before" -gt 1 ] && [ "$(log_lines)" -le 1 ] || fail "quorlin -l did not empty the log ($before lines before)"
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
  4  sockscheck against the lab server, with the account above
  q  stop the lab
MENU
    read -r -p "> " choice || break
    case "$choice" in
        1) say "$tovarek" "$ftp_addr" "$socks_addr"; "$tovarek" "$ftp_addr" "$socks_addr" || true ;;
        2) say "$pelmint" 127.0.0.1 "$socks_addr" 56 3; "$pelmint" 127.0.0.1 "$socks_addr" 56 3 || true ;;
        3) run_quorlin ;;
        4) say "SOCKSCHECK_PASSWORD=(the account's)" "$shown_path" "${checker[@]}"
           SOCKSCHECK_PASSWORD=$password PATH=$checker_path "${checker[@]}" || true ;;
        q|Q) break ;;
    esac
done
echo "Stopping the lab."
