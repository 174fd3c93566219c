# Helpers for real-peer tests. Source this file from a test script.
#
# Every test makes its own network namespace (removed again on exit) and
# keeps all of its traffic inside it, on 198.51.100.0/24 and 203.0.113.0/24.
# Processes started with zn_start are ended by PID on exit.

set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../skip.sh"

ZN_BUILD=${ZEPNET_BUILD:-$(pwd)/build}
ZN_NS=""
ZN_TMP=""
ZN_PIDS=()
ZN_FAILURES=0
ZN_PASSES=0

zn_require_root() {
    if [ "$(id -u)" != 0 ]; then
        zn_skip "real-peer tests need root (network namespaces)"
    fi
}

zn_cleanup() {
    local pid
    for pid in "${ZN_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${ZN_PIDS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    ZN_PIDS=()
    if [ -n "$ZN_NS" ]; then
        ip netns del "$ZN_NS" 2>/dev/null || true
    fi
    if [ -n "$ZN_TMP" ] && [ -d "$ZN_TMP" ]; then
        rm -rf "$ZN_TMP"
    fi
}

# zn_namespace TAG: makes the namespace zt-TAG-PID with loopback up and a
# scratch directory in $ZN_TMP; both go away when the script exits.
zn_namespace() {
    zn_require_root
    ZN_NS="zt-$1-$$"
    ZN_TMP=$(mktemp -d "/tmp/zepnet-$1-XXXXXX")
    trap zn_cleanup EXIT
    ip netns add "$ZN_NS"
    ip -n "$ZN_NS" link set lo up
}

# zn_tap DEV ADDRESS/PREFIX: a TAP device in the namespace with the kernel's
# address on it. The stack opens the other end with ZEPNET_PKTDRV=tap:DEV.
zn_tap() {
    ip netns exec "$ZN_NS" ip tuntap add dev "$1" mode tap
    ip -n "$ZN_NS" addr add "$2" dev "$1"
    ip -n "$ZN_NS" link set "$1" up
}

# zn_tun DEV LOCAL PEER: a TUN device (raw IP) with a point-to-point address.
zn_tun() {
    ip netns exec "$ZN_NS" ip tuntap add dev "$1" mode tun
    ip -n "$ZN_NS" addr add "$2" peer "$3" dev "$1"
    ip -n "$ZN_NS" link set "$1" up
}

# zn_exec CMD...: runs a command inside the namespace.
zn_exec() {
    ip netns exec "$ZN_NS" "$@"
}

# zn_start CMD...: starts a command in the background inside the namespace
# and remembers its PID (in $ZN_LAST_PID) so that it is ended on exit.
zn_start() {
    ip netns exec "$ZN_NS" "$@" &
    ZN_LAST_PID=$!
    ZN_PIDS+=("$ZN_LAST_PID")
}

# zn_config DIR TEXT: writes TEXT as DIR/ZEPNET.CFG (DIR is made if needed).
zn_config() {
    mkdir -p "$1"
    printf '%s\n' "$2" >"$1/ZEPNET.CFG"
}

# zn_wait_until SECONDS CMD...: polls CMD every 0.1 s until it succeeds or
# the time runs out (then returns 1).
zn_wait_until() {
    local limit=$1
    shift
    local tries=$((limit * 10))
    while [ "$tries" -gt 0 ]; do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
        tries=$((tries - 1))
    done
    return 1
}

zn_pass() {
    ZN_PASSES=$((ZN_PASSES + 1))
    echo "ok   - $*"
}

zn_fail() {
    ZN_FAILURES=$((ZN_FAILURES + 1))
    echo "FAIL - $*"
}

# zn_check NAME CMD...: runs CMD and records a pass or a failure.
zn_check() {
    local name=$1
    shift
    if "$@"; then zn_pass "$name"; else zn_fail "$name"; fi
}

# zn_finish: prints the closing count and sets the exit status.
zn_finish() {
    echo "$ZN_PASSES passed, $ZN_FAILURES failed"
    [ "$ZN_FAILURES" -eq 0 ]
}
