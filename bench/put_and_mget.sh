#!/usr/bin/env bash
# Two benchmarks against a vsftpd on loopback that writes to /dev/shm:
#  1. put of a 1 GiB file from /dev/shm, round by round, by tovarek directly,
#     through Dante's BIND and through the lab server's BIND, by curl -T in
#     active mode (-P, direct), and by a sender of our own: a 16 KiB loop of
#     one read and one write (tovarek's block) and sendfile, whole and in
#     1 MiB and 128 KiB chunks, interleaved;
#  2. mget of 1,000 files of 4 KiB into /dev/shm, by tovarek and by lftp in
#     active mode, interleaved.
# It prints the medians, the ratios with their targets, and the peak memory
# of tovarek's put. With BASELINE_TOVAREK set to another build of tovarek
# (an earlier commit's, say), that one puts too, and tovarek's put is held
# against it.
# Usage: sudo [BASELINE_TOVAREK=PATH] bench/put_and_mget.sh [ROUNDS] [SIZE_MIB] [FILES]
set -euo pipefail

rounds=${1:-5}
size_mib=${2:-1024}
files=${3:-1000}
here=$(cd "$(dirname "$0")/.." && pwd)
for tool in /usr/sbin/vsftpd /usr/sbin/danted /usr/bin/curl /usr/bin/time /usr/bin/lftp /usr/bin/ss; do
    [ -x "$tool" ] || { echo "missing $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done

# Addresses that neither the test suite (127.20-219.x.y) nor the get
# benchmark (127.250.0.x) takes.
ftp_addr=127.251.0.1
dante_addr=127.251.0.2
lab_addr=127.251.0.3
client_addr=127.0.0.1  # the source address toward $ftp_addr

vsftpd_extra="write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_umask=022"
source "$here/bench/servers.sh"

mkdir -p "$work/root/pub/many" "$work/local" "$work/fetched" /var/run/vsftpd/empty
chown ftp "$work/root/pub" 2>/dev/null || chmod 777 "$work/root/pub"
echo "making a ${size_mib} MiB file and $files files of 4 KiB in $work ..."
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/local/big"
bytes=$(stat -c %s "$work/local/big")
head -c "$((files * 4096))" /dev/urandom | split -a 4 -d -b 4096 - "$work/root/pub/many/f"
chmod 644 "$work/root/pub/many/"*

build_tool sendfile_sender
start_servers


# ------------------------------------------------------------------- put

stored="$work/root/pub/big"
put_lines() { printf '%sanonymous\nbin\nput big pub/big\nbye\n' "$1"; }

sender() { /usr/bin/time -f %M -o "$work/mem" "$build/sendfile_sender" "$1" "$2" "$ftp_addr" big pub/big; }

# One upload by contender $1; sets us (microseconds) and kib (peak resident
# set).
upload() {
    local who=$1 start end
    rm -f "$stored"
    start=$(date +%s%N)
    case $who in
    tovarek) put_lines "" | /usr/bin/time -f %M -o "$work/mem" "$tovarek" "$ftp_addr" >"$work/log" ;;
    tovarek-baseline) put_lines "" | /usr/bin/time -f %M -o "$work/mem" "$BASELINE_TOVAREK" "$ftp_addr" >"$work/log" ;;
    tovarek-dante) put_lines $'n\n' | /usr/bin/time -f %M -o "$work/mem" "$tovarek" "$ftp_addr" "$dante_addr" >"$work/log" ;;
    tovarek-lab) put_lines $'n\n' | /usr/bin/time -f %M -o "$work/mem" "$tovarek" "$ftp_addr" "$lab_addr" >"$work/log" ;;
    curl-active) /usr/bin/time -f %M -o "$work/mem" curl -s -S -T "$work/local/big" -P "$client_addr" "ftp://$ftp_addr/pub/big" ;;
    loop-16k) sender loop 16384 ;;
    sendfile) sender sendfile 0 ;;
    sendfile-1m) sender sendfile 1048576 ;;
    sendfile-128k) sender sendfile 131072 ;;
    esac
    end=$(date +%s%N)
    if [ "$(stat -c %s "$stored" 2>/dev/null || echo 0)" != "$bytes" ]; then
        echo "$who: the file did not arrive whole" >&2
        cat "$work/log" >&2 2>/dev/null || true
        exit 1
    fi
    us=$(( (end - start) / 1000 ))
    kib=$(tail -n 1 "$work/mem")
}

# put reads the local file from the current directory.
cd "$work/local"
put_contenders=(tovarek tovarek-dante tovarek-lab curl-active loop-16k sendfile sendfile-1m sendfile-128k)
[ -n "${BASELINE_TOVAREK:-}" ] && put_contenders+=(tovarek-baseline)
declare -A times
put_kib=0
echo
echo "put: $rounds rounds of $bytes bytes, interleaved, on $(nproc) cores:"
for round in $(seq 1 "$rounds"); do
    line="round $round:"
    for who in $(turn_order "$round" "${put_contenders[@]}"); do
        upload "$who"
        if [ "$round" = 1 ] && ! cmp -s "$stored" "$work/local/big"; then
            echo "$who: the file differs on the server" >&2
            exit 1
        fi
        times[$who]+="$us "
        case $who in tovarek-baseline) ;; tovarek*) [ "$kib" -gt "$put_kib" ] && put_kib=$kib ;; esac
        line+=" $who $(( bytes / us )) MB/s;"
    done
    echo "$line"
done

declare -A rate
echo
echo "put medians (MB/s, 10^6 bytes per second; $size_mib MiB from /dev/shm to /dev/shm):"
for who in "${put_contenders[@]}"; do
    us=$(echo "${times[$who]}" | median)
    rate[$who]=$(awk -v b="$bytes" -v us="$us" 'BEGIN { printf "%.0f", b / us }')
    printf '  %-14s %6s\n' "$who" "${rate[$who]}"
done
echo "put ratios and targets:"
echo "  tovarek direct / curl -T active       $(verdict "$(ratio "${rate[tovarek]}" "${rate[curl-active]}")" ">=" 1.1)"
# tovarek's put is that loop: this ratio is 1 within the rounds' spread, and
# whether put got slower is told by an earlier build beside it.
echo "  tovarek direct / 16 KiB loop          $(ratio "${rate[tovarek]}" "${rate[loop-16k]}")"
if [ -n "${BASELINE_TOVAREK:-}" ]; then
    echo "  tovarek direct / the baseline build   $(verdict "$(ratio "${rate[tovarek]}" "${rate[tovarek-baseline]}")" ">=" 1.0)"
else
    echo "  (BASELINE_TOVAREK=PATH puts an earlier build beside it, held to >= 1.0)"
fi
echo "  tovarek via Dante BIND / curl -T      $(ratio "${rate[tovarek-dante]}" "${rate[curl-active]}")"
echo "  tovarek via lab BIND / curl -T        $(ratio "${rate[tovarek-lab]}" "${rate[curl-active]}")"
for who in sendfile sendfile-1m sendfile-128k; do
    printf '  %-37s %s\n' "$who / 16 KiB loop" "$(ratio "${rate[$who]}" "${rate[loop-16k]}")"
done
echo "peak memory of tovarek's put (maximum resident set, KiB, the largest of every round and path):"
echo "                                        $(verdict "$put_kib" "<" 4096)"

# ------------------------------------------------------------------ mget

# Each data connection leaves a socket in TIME_WAIT for a minute at the
# server's end; the more there are on the machine, the longer vsftpd's connect
# takes to find a port (some 20% from 2,000 to 7,000, several times past
# 8,000), whoever the client. So a round starts below 1,000 (waiting at most
# 90 s for older ones to expire), and the contenders take turns going first.
time_wait_limit=1000
waited=0
wait_time_wait() {
    for _ in $(seq 1 90); do
        [ "$(ss -Htan state time-wait | wc -l)" -lt "$time_wait_limit" ] && return 0
        sleep 1
        waited=$((waited + 1))
    done
}

# One mget of every file by contender $1 into an empty directory; sets us.
fetch_all() {
    local who=$1 start end
    rm -rf "$work/fetched" && mkdir "$work/fetched"
    start=$(date +%s%N)
    case $who in
    tovarek)
        printf 'anonymous\ncd pub/many\nbin\nmget *\nbye\n' | (cd "$work/fetched" && "$tovarek" "$ftp_addr") >"$work/log" ;;
    lftp)
        (cd "$work/fetched" && lftp -e 'set ftp:passive-mode off; set cmd:fail-exit yes; cd pub/many; mget *; bye' \
            "ftp://$ftp_addr") >"$work/log" 2>&1 ;;
    esac
    end=$(date +%s%N)
    local got
    got=$(find "$work/fetched" -type f -size 4096c | wc -l)
    if [ "$got" != "$files" ]; then
        echo "$who: $got of $files files arrived whole" >&2
        tail -n 20 "$work/log" >&2
        exit 1
    fi
    us=$(( (end - start) / 1000 ))
}

mget_contenders=(tovarek lftp)
declare -A mget_times
echo
echo "mget: $rounds rounds of $files files of 4 KiB, interleaved:"
for round in $(seq 1 "$rounds"); do
    line="round $round:"
    wait_time_wait
    order=("${mget_contenders[@]}")
    [ $((round % 2)) = 0 ] && order=(lftp tovarek)
    for who in "${order[@]}"; do
        fetch_all "$who"
        if [ "$round" = 1 ] && ! diff -r -q "$work/fetched" "$work/root/pub/many" >/dev/null; then
            echo "$who: the files differ" >&2
            exit 1
        fi
        mget_times[$who]+="$us "
        line+=" $who $(awk -v us="$us" -v n="$files" 'BEGIN { printf "%.2f", us / n / 1000 }') ms a file;"
    done
    echo "$line"
done

declare -A per_file
echo
echo "mget medians (ms a file, $files files of 4 KiB):"
for who in "${mget_contenders[@]}"; do
    us=$(echo "${mget_times[$who]}" | median)
    per_file[$who]=$(awk -v us="$us" -v n="$files" 'BEGIN { printf "%.3f", us / n / 1000 }')
    printf '  %-14s %6s\n' "$who" "${per_file[$who]}"
done
echo "  (waited ${waited} s in all for connections in TIME_WAIT to expire)"
echo "mget ratio and target:"
echo "  time a file, tovarek / lftp active    $(verdict "$(ratio "${per_file[tovarek]}" "${per_file[lftp]}")" "<=" 0.7)"
