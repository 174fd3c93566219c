#!/usr/bin/env bash
# TCP throughput of the stack against the Linux kernel, with kernel-to-kernel
# alongside as the yardstick, all in private network namespaces.
#
#   bench/tcp_throughput.sh [BUILD_DIR] [MIB]
#
# Moves MIB mebibytes (default 16) of fixed pseudo-random data:
#   kernel -> stack    the kernel sends over a TAP device, the stack
#                      (tests/probe_tcp) receives: once into the socket's
#                      own 2048-byte buffer, once into a lent one of 32767
#   stack -> kernel    the other way
#   kernel -> kernel   over a veth pair between two namespaces, both ways
# and reports MB/s (10^6 bytes per second of the transfer phase), the
# stack's CPU seconds in that phase, and the stack's rate as a ratio of the
# kernel-to-kernel rate. Every transfer is checked byte for byte. Needs root.
source "$(dirname "$0")/../tests/realpeer/lib.sh"

BUILD=${1:-${ZEPNET_BUILD:-$(pwd)/build}}
MIB=${2:-16}
PROBE="$BUILD/tests/probe_tcp"
[ -x "$PROBE" ] || { echo "no $PROBE: build the tests first"; exit 2; }
LIMIT=300   # seconds; every process below is bounded by it

zn_namespace bench
NS_B="zt-benchb-$$"
# The received copies go to a memory-backed directory where there is one, so
# that every receiver, the stack and the kernel alike, pays for storing them
# in memory only and the figures show the network path, not the disk's.
OUT=$ZN_TMP
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    OUT=$(mktemp -d /dev/shm/zepnet-bench-XXXXXX)
fi
cleanup_all() {
    ip netns del "$NS_B" 2>/dev/null || true
    [ "$OUT" = "$ZN_TMP" ] || rm -rf "$OUT"
    zn_cleanup
}
trap cleanup_all EXIT

DEV=zbtap0
zn_tap "$DEV" 198.51.100.1/24
zn_exec sysctl -qw "net.ipv6.conf.$DEV.disable_ipv6=1" || true
zn_config "$ZN_TMP/cfg" "MY_IP = 198.51.100.2
NETMASK = 255.255.255.0"

# Kernel to kernel: a veth pair, one end in a second namespace.
ip netns add "$NS_B"
ip -n "$NS_B" link set lo up
ip -n "$ZN_NS" link add zbva type veth peer name zbvb netns "$NS_B"
ip -n "$ZN_NS" addr add 203.0.113.1/24 dev zbva
ip -n "$NS_B" addr add 203.0.113.2/24 dev zbvb
ip -n "$ZN_NS" link set zbva up
ip -n "$NS_B" link set zbvb up

DATA="$ZN_TMP/data.bin"
python3 -c "
import random, sys
r = random.Random(20240607)
sys.stdout.buffer.write(r.randbytes($MIB * 1048576))" >"$DATA"
BYTES=$(stat -c %s "$DATA")
SUM=$(sha256sum <"$DATA" | cut -d' ' -f1)

cat >"$ZN_TMP/peer.py" <<'PY'
# role (server|client) mode (send|recv) address port file limit
# Prints "bytes N seconds S" for the data phase (first byte to end of data).
import socket, sys, time
role, mode, address, port, path, limit = sys.argv[1:7]
port, limit = int(port), float(limit)
if role == "server":
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(1)
    open(path + ".ready", "w").close()
    listener.settimeout(limit)
    conn, _ = listener.accept()
else:
    conn = socket.create_connection((address, port), timeout=limit)
conn.settimeout(limit)
count = 0
if mode == "recv":
    start = None
    with open(path, "wb") as out:
        while True:
            chunk = conn.recv(262144)
            if start is None:
                start = time.monotonic()
            if not chunk:
                break
            count += len(chunk)
            out.write(chunk)
    elapsed = time.monotonic() - start
else:
    data = open(path, "rb").read()
    start = time.monotonic()
    conn.sendall(data)
    conn.shutdown(socket.SHUT_WR)
    while conn.recv(65536):
        pass
    elapsed = time.monotonic() - start
    count = len(data)
conn.close()
print("bytes %d seconds %.4f" % (count, elapsed))
PY

# The number after the word KEY (a whole word: "seconds" is not "cpu-seconds").
field() { awk -v key="$1" '{ for (i = 1; i < NF; i++) if ($i == key) value = $(i + 1) } END { print value }' "$2"; }
rate() { awk -v b="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.2f", b / s / 1e6; else print "nan" }'; }
check() {
    if [ "$(sha256sum <"$1" | cut -d' ' -f1)" != "$SUM" ]; then
        echo "FAIL: $2 did not arrive byte for byte"; exit 1
    fi
    rm -f "$1"
}

run_stack() {  # env for the stack
    zn_exec env ZEPNET_CFG="$ZN_TMP/cfg" ZEPNET_PKTDRV="tap:$DEV" \
        ZEPNET_CONSOLE="$ZN_TMP/console.txt" "$@"
}

# kernel -> stack
rm -f "$DATA.ready"
zn_start python3 "$ZN_TMP/peer.py" server send 198.51.100.1 6001 "$DATA" $LIMIT >"$ZN_TMP/k2s.kernel"
KPID=$ZN_LAST_PID
zn_wait_until 5 test -e "$DATA.ready"
run_stack "$PROBE" connect 198.51.100.1 6001 recv-file "$OUT/k2s.bin" count "$BYTES" wait-close \
    timeout $LIMIT >"$ZN_TMP/k2s.probe"
wait "$KPID" || true
check "$OUT/k2s.bin" "kernel -> stack"
K2S_S=$(field seconds "$ZN_TMP/k2s.probe")
K2S_CPU=$(field cpu-seconds "$ZN_TMP/k2s.probe")

# kernel -> stack, with a large lent receive buffer
rm -f "$DATA.ready"
zn_start python3 "$ZN_TMP/peer.py" server send 198.51.100.1 6005 "$DATA" $LIMIT >"$ZN_TMP/k2sb.kernel"
KPID=$ZN_LAST_PID
zn_wait_until 5 test -e "$DATA.ready"
run_stack "$PROBE" connect 198.51.100.1 6005 recv-file "$OUT/k2sb.bin" count "$BYTES" wait-close \
    rx-buffer 32767 timeout $LIMIT >"$ZN_TMP/k2sb.probe"
wait "$KPID" || true
check "$OUT/k2sb.bin" "kernel -> stack (32767-byte buffer)"
K2SB_S=$(field seconds "$ZN_TMP/k2sb.probe")
K2SB_CPU=$(field cpu-seconds "$ZN_TMP/k2sb.probe")

# stack -> kernel
rm -f "$OUT/s2k.bin.ready"
zn_start python3 "$ZN_TMP/peer.py" server recv 198.51.100.1 6002 "$OUT/s2k.bin" $LIMIT >"$ZN_TMP/s2k.kernel"
KPID=$ZN_LAST_PID
zn_wait_until 5 test -e "$OUT/s2k.bin.ready"
run_stack "$PROBE" connect 198.51.100.1 6002 send-file "$DATA" close-first \
    timeout $LIMIT >"$ZN_TMP/s2k.probe"
wait "$KPID" || true
check "$OUT/s2k.bin" "stack -> kernel"
S2K_S=$(field seconds "$ZN_TMP/s2k.probe")
S2K_CPU=$(field cpu-seconds "$ZN_TMP/s2k.probe")

# kernel -> kernel over veth, both directions; the receiver's data phase
kernel_pair() {  # SENDER_NS RECEIVER_NS RECEIVER_ADDRESS PORT OUT
    rm -f "$5.ready"
    ip netns exec "$2" python3 "$ZN_TMP/peer.py" server recv "$3" "$4" "$5" $LIMIT >"$5.result" &
    local rpid=$!
    ZN_PIDS+=("$rpid")
    zn_wait_until 5 test -e "$5.ready"
    ip netns exec "$1" python3 "$ZN_TMP/peer.py" client send "$3" "$4" "$DATA" $LIMIT >/dev/null
    wait "$rpid" || true
    check "$5" "kernel -> kernel"
}
kernel_pair "$ZN_NS" "$NS_B" 203.0.113.2 6003 "$OUT/kk1.bin"
kernel_pair "$NS_B" "$ZN_NS" 203.0.113.1 6004 "$OUT/kk2.bin"
KK1_S=$(field seconds "$OUT/kk1.bin.result")
KK2_S=$(field seconds "$OUT/kk2.bin.result")

K2S_RATE=$(rate "$BYTES" "$K2S_S")
K2SB_RATE=$(rate "$BYTES" "$K2SB_S")
S2K_RATE=$(rate "$BYTES" "$S2K_S")
KK1_RATE=$(rate "$BYTES" "$KK1_S")
KK2_RATE=$(rate "$BYTES" "$KK2_S")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }

echo "TCP throughput, $MIB MiB ($BYTES bytes), each transfer checked byte for byte"
printf '%-22s %10s %10s %12s %14s\n' direction seconds MB/s stack-cpu-s "vs kernel"
printf '%-22s %10s %10s %12s %14s\n' "kernel -> stack (TAP)" "$K2S_S" "$K2S_RATE" "$K2S_CPU" "$(ratio "$K2S_RATE" "$KK1_RATE")"
printf '%-22s %10s %10s %12s %14s\n' "kernel -> stack (32K)" "$K2SB_S" "$K2SB_RATE" "$K2SB_CPU" "$(ratio "$K2SB_RATE" "$KK1_RATE")"
printf '%-22s %10s %10s %12s %14s\n' "stack -> kernel (TAP)" "$S2K_S" "$S2K_RATE" "$S2K_CPU" "$(ratio "$S2K_RATE" "$KK1_RATE")"
printf '%-22s %10s %10s %12s %14s\n' "kernel -> kernel (veth)" "$KK1_S" "$KK1_RATE" "-" "1"
printf '%-22s %10s %10s %12s %14s\n' "kernel <- kernel (veth)" "$KK2_S" "$KK2_RATE" "-" "-"
