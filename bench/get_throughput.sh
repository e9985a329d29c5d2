#!/usr/bin/env bash
# Throughput of get: a 1 GiB file in /dev/shm, fetched into /dev/shm from a
# vsftpd on loopback, round by round, by
#   tovarek directly, through Dante's BIND and through the lab server's BIND,
#   curl in active mode (-P, direct) and curl in passive mode through Dante,
#   and a 16 KiB reader of our own (one read and one write per block: the
#   ceiling for that block size).
# It prints the medians, the ratios to curl and to that ceiling, and the peak
# memory of tovarek for a small and for the large file.
# Usage: sudo bench/get_throughput.sh [ROUNDS] [SIZE_MIB]
set -euo pipefail

rounds=${1:-5}
size_mib=${2:-1024}
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "This needs root: vsftpd listens on port 21." >&2
    exit 1
fi
for tool in /usr/sbin/vsftpd /usr/sbin/danted /usr/bin/curl /usr/bin/time; do
    [ -x "$tool" ] || { echo "missing $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done

# Addresses that the test suite never takes (it uses 127.20-219.x.y).
ftp_addr=127.250.0.1
dante_addr=127.250.0.2
lab_addr=127.250.0.3

build="$here/build-bench"
echo "building the plain (unsanitised) programs in $build ..."
cmake -S "$here" -B "$build" -DKIT_SANITIZE=OFF -DKIT_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIT_ROOMS=lab >/dev/null
cmake --build "$build" -j"$(nproc)" --target tovarek labsocks >/dev/null
g++ -std=c++20 -O2 -Wall -Wextra -o "$build/ceiling_reader" "$here/bench/ceiling_reader.cpp"
tovarek="$build/ftp/tovarek"
labsocks="$build/lab/labsocks"

work=$(mktemp -d /dev/shm/sockskit-bench-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/root/pub" /var/run/vsftpd/empty
echo "making a ${size_mib} MiB file in $work ..."
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/root/pub/big"
head -c "$((1024 * 1024))" /dev/urandom > "$work/root/pub/small"
chmod 644 "$work/root/pub/big" "$work/root/pub/small"
bytes=$(stat -c %s "$work/root/pub/big")

cat > "$work/vsftpd.conf" <<EOF
listen=YES
background=NO
listen_address=$ftp_addr
listen_port=21
connect_from_port_20=NO
anonymous_enable=YES
no_anon_password=YES
local_enable=NO
anon_root=$work/root
seccomp_sandbox=NO
secure_chroot_dir=/var/run/vsftpd/empty
EOF
cat > "$work/danted.conf" <<EOF
logoutput: $work/danted.log
internal: $dante_addr port = 1080
external: $dante_addr
socksmethod: none
clientmethod: none
user.privileged: root
user.unprivileged: nobody
client pass { from: 127.0.0.0/8 to: 127.0.0.0/8 }
socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: bind connect }
socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: bindreply }
EOF

/usr/sbin/vsftpd "$work/vsftpd.conf" >"$work/vsftpd.out" 2>&1 & pids+=($!)
/usr/sbin/danted -f "$work/danted.conf" -p "$work/danted.pid" >"$work/danted.out" 2>&1 & pids+=($!)
"$labsocks" --listen "$lab_addr" >"$work/labsocks.out" 2>&1 & pids+=($!)

wait_port() {
    for _ in $(seq 1 200); do
        if (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; then return 0; fi
        sleep 0.05
    done
    echo "nothing listens on $1:$2" >&2
    exit 1
}
wait_port "$ftp_addr" 21
wait_port "$dante_addr" 1080
wait_port "$lab_addr" 1080

out="$work/out"
get_lines() { printf '%sanonymous\nbin\nget pub/%s %s\nbye\n' "$1" "$2" "$out"; }

# One fetch of pub/$2 by contender $1; sets us (microseconds) and kib (peak
# resident set).
fetch() {
    local who=$1 name=$2 start end
    rm -f "$out"
    start=$(date +%s%N)
    case $who in
    tovarek) get_lines "" "$name" | /usr/bin/time -f %M -o "$work/mem" "$tovarek" "$ftp_addr" >"$work/log" ;;
    tovarek-dante) get_lines $'n\n' "$name" | /usr/bin/time -f %M -o "$work/mem" "$tovarek" "$ftp_addr" "$dante_addr" >"$work/log" ;;
    tovarek-lab) get_lines $'n\n' "$name" | /usr/bin/time -f %M -o "$work/mem" "$tovarek" "$ftp_addr" "$lab_addr" >"$work/log" ;;
    curl-active) /usr/bin/time -f %M -o "$work/mem" curl -s -S -P - -o "$out" "ftp://$ftp_addr/pub/$name" ;;
    curl-dante) /usr/bin/time -f %M -o "$work/mem" curl -s -S --socks5 "$dante_addr:1080" -o "$out" "ftp://$ftp_addr/pub/$name" ;;
    ceiling) /usr/bin/time -f %M -o "$work/mem" "$build/ceiling_reader" "$ftp_addr" "pub/$name" "$out" ;;
    esac
    end=$(date +%s%N)
    if [ "$(stat -c %s "$out" 2>/dev/null || echo 0)" != "$(stat -c %s "$work/root/pub/$name")" ]; then
        echo "$who: the file did not arrive whole" >&2
        cat "$work/log" >&2 2>/dev/null || true
        exit 1
    fi
    us=$(( (end - start) / 1000 ))
    kib=$(tail -n 1 "$work/mem")
}

contenders=(tovarek tovarek-dante tovarek-lab curl-active curl-dante ceiling)
declare -A times
echo "$rounds rounds of $bytes bytes, interleaved:"
for round in $(seq 1 "$rounds"); do
    line="round $round:"
    for who in "${contenders[@]}"; do
        fetch "$who" big
        if [ "$round" = 1 ] && ! cmp -s "$out" "$work/root/pub/big"; then
            echo "$who: the file differs" >&2
            exit 1
        fi
        times[$who]+="$us "
        [ "$who" = tovarek ] && big_kib=$kib
        line+=" $who $(( bytes / us )) MB/s;"
    done
    echo "$line"
done
fetch tovarek small
small_kib=$kib

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A rate
echo
echo "medians (MB/s, 10^6 bytes per second; $size_mib MiB = $bytes bytes into /dev/shm):"
for who in "${contenders[@]}"; do
    us=$(echo "${times[$who]}" | median)
    rate[$who]=$(awk -v b="$bytes" -v us="$us" 'BEGIN { printf "%.0f", b / us }')
    printf '  %-14s %6s\n' "$who" "${rate[$who]}"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
echo
echo "ratios:"
echo "  tovarek direct / curl active          $(ratio "${rate[tovarek]}" "${rate[curl-active]}")  (target >= 1)"
echo "  tovarek direct / 16 KiB ceiling       $(ratio "${rate[tovarek]}" "${rate[ceiling]}")  (target >= 0.95)"
echo "  tovarek via Dante BIND / curl via Dante $(ratio "${rate[tovarek-dante]}" "${rate[curl-dante]}")"
echo "  tovarek via lab BIND / curl active    $(ratio "${rate[tovarek-lab]}" "${rate[curl-active]}")"
echo
echo "peak memory of tovarek (maximum resident set): ${small_kib} KiB for 1 MiB, ${big_kib} KiB for $size_mib MiB"
