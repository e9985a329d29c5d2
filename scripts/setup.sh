#!/usr/bin/env bash
# Installs what the kit, its tests and its lab need from Debian's packages,
# then configures and builds.
#   scripts/setup.sh [--build-only] BUILD_DIR [cmake options...]
# --build-only: only the packages that a build of the programs and their
# Debian package needs (scripts/package.sh). Packages are installed as root;
# any other user is told which are missing, and nothing that is there needs root.
set -euo pipefail

# What a build of the programs and of their package needs.
build_packages=(
    build-essential
    cmake
    dpkg-dev
    libcpp-httplib-dev
    libedit-dev
    libyaml-cpp-dev
)
# What the tests, the fuzz runs, the benchmarks and the lab need besides.
packages=(
    clang
    clang-format
    curl
    dante-server
    gnuplot-nox        # socksload's plots
    googletest
    iproute2
    iputils-ping
    jq
    libbenchmark-dev
    libcap2-bin
    libclang-rt-14-dev
    libgtest-dev
    lftp
    libxml2-utils      # xmllint, for the plots' and the JUnit's XML
    microsocks
    openssh-server     # ssh -D, logged in to a private sshd
    prometheus         # scrapes sockscheck's probe endpoint in its test
    shadowsocks-libev  # ss-local -u, tunnelling to a private ss-server
    time
    util-linux
    valgrind
    vsftpd
)

wanted=("${build_packages[@]}")
if [ "${1:-}" = --build-only ]; then
    shift
else
    wanted+=("${packages[@]}")
fi
missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "These packages are missing: ${missing[*]}" >&2
        echo "Install them as root (apt-get install ${missing[*]}), or run this again as root." >&2
        exit 1
    fi
    echo "+ apt-get update && apt-get install -y ${missing[*]}"
    apt-get update -qq
    # Nothing here runs as a system service: the tests and the lab start their own.
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    # These packages start and enable a system service on install; what
    # this run installed is stopped and disabled again (a machine's own sshd,
    # installed before, is left as it was).
    for pair in openssh-server:ssh shadowsocks-libev:shadowsocks-libev prometheus:prometheus; do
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
# Only a system service is worth a word: the tests' own servers come and go.
# Without systemd, systemctl fails and says nothing here.
if command -v systemctl >/dev/null; then
    for service in vsftpd danted; do
        if systemctl is-active --quiet "$service.service" 2>/dev/null; then
            pid=$(systemctl show -p MainPID --value "$service.service" 2>/dev/null || true)
            echo "note: the system service $service is running (PID ${pid:-unknown}); it may hold the ports the tests use" >&2
        fi
    done
fi

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build directory}
shift
cmake -S "$here" -B "$build" "$@" >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
