#!/usr/bin/env bash
# Installs what the kit, its tests and its lab need from Debian's packages,
# then configures and builds. Usage: scripts/setup.sh BUILD_DIR [cmake options...]
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    echo "This needs root: the FTP port (21) is privileged, and the tests start" >&2
    echo "servers, make network namespaces and open raw ICMP sockets." >&2
    echo "Run it again with sudo." >&2
    exit 1
fi

packages=(build-essential dpkg-dev cmake googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev libedit-dev
          vsftpd dante-server microsocks iputils-ping iproute2 util-linux libcap2-bin valgrind curl time lftp)
# More SOCKS servers for sockscheck's tests, one package a line.
packages+=(openssh-server)     # ssh -D, logged in to a private sshd
packages+=(shadowsocks-libev)  # ss-local -u, tunnelling to a private ss-server
packages+=(jq libxml2-utils)  # parsers that read sockscheck's JSON and JUnit in its tests
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "+ apt-get update && apt-get install -y ${missing[*]}"
    apt-get update -qq
    # Nothing here runs as a system service: the tests and the lab start their own.
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    # These two packages start and enable a system service on install; what
    # this run installed is stopped and disabled again (a machine's own sshd,
    # installed before, is left as it was).
    for pair in openssh-server:ssh shadowsocks-libev:shadowsocks-libev; do
        case " ${missing[*]} " in *" ${pair%%:*} "*) ;; *) continue ;; esac
        service=${pair#*:}
        if [ -d /run/systemd/system ]; then
            systemctl disable --now "$service.service" >/dev/null 2>&1 || true
        else
            update-rc.d "$service" disable >/dev/null 2>&1 || true
            invoke-rc.d "$service" stop >/dev/null 2>&1 || true
        fi
    done
fi
for service in vsftpd danted; do
    if pid=$(pidof "$service" 2>/dev/null); then
        echo "note: a system $service is running (PID $pid); it may hold the ports the tests use" >&2
    fi
done

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build directory}
shift
cmake -S "$here" -B "$build" "$@" >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
