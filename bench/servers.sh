# Sourced by the benchmarks: the plain optimised build, a scratch directory in
# /dev/shm, and vsftpd, Dante and the lab server on the addresses the caller
# sets (ftp_addr, dante_addr, lab_addr), stopped by PID at the end.
# The caller sets `here` and may set `vsftpd_extra` (more vsftpd settings).

if [ "$(id -u)" -ne 0 ]; then
    echo "This needs root: vsftpd listens on port 21." >&2
    exit 1
fi

build="$here/build-bench"
echo "building the plain (unsanitised, Release) programs in $build ..."
cmake -S "$here" -B "$build" -DKIT_SANITIZE=OFF -DKIT_TESTS=OFF -DCMAKE_BUILD_TYPE=Release -DKIT_ROOMS=lab >/dev/null
if ! cmake --build "$build" -j"$(nproc)" --target tovarek labsocks >"$build/bench-build.log" 2>&1; then
    cat "$build/bench-build.log" >&2
    exit 1
fi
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

wait_port() {
    for _ in $(seq 1 200); do
        if (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; then return 0; fi
        sleep 0.05
    done
    echo "nothing listens on $1:$2" >&2
    exit 1
}

start_servers() {
    cat > "$work/vsftpd.conf" <<CONF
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
${vsftpd_extra:-}
CONF
    cat > "$work/danted.conf" <<CONF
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
CONF
    /usr/sbin/vsftpd "$work/vsftpd.conf" >"$work/vsftpd.out" 2>&1 & pids+=($!)
    /usr/sbin/danted -f "$work/danted.conf" -p "$work/danted.pid" >"$work/danted.out" 2>&1 & pids+=($!)
    "$labsocks" --listen "$lab_addr" >"$work/labsocks.out" 2>&1 & pids+=($!)
    wait_port "$ftp_addr" 21
    wait_port "$dante_addr" 1080
    wait_port "$lab_addr" 1080
}

# The contenders (the arguments after the round) in the order round $1 runs
# them: shuffled anew each round (the same for the same round), so that no
# contender always runs first or right after the same one.
turn_order() {
    local round=$1
    shift
    printf '%s\n' "$@" | awk -v seed="$round" 'BEGIN { srand(seed) } { printf "%.9f\t%s\n", rand(), $0 }' | sort -n | cut -f 2
}
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
# "VALUE  target OP BOUND  met" (or "not met"); OP is >=, <= or <.
verdict() {
    awk -v v="$1" -v op="$2" -v t="$3" 'BEGIN {
        ok = (op == ">=") ? (v >= t) : (op == "<=") ? (v <= t) : (v < t)
        printf "%-7s target %s %-5s %s", v, op, t, ok ? "met" : "not met" }'
}
# The benchmark's own tools, optimised as the programs are.
build_tool() { g++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$build/$1" "$here/bench/$1.cpp"; }
