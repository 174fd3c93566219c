#!/usr/bin/env bash
# TCP throughput of the stack against the Linux kernel, with kernel-to-kernel
# alongside as the yardstick, all in private network namespaces.
#
#   bench/tcp_throughput.sh [BUILD_DIR] [MIB] [ROUNDS]
#
# Moves MIB mebibytes (default 64) of fixed pseudo-random data, in ROUNDS
# interleaved rounds (default 3):
#   kernel -> stack    the kernel sends over a TAP device, the stack
#                      (tests/probe_tcp) receives: once into the socket's
#                      own 2048-byte buffer, once into a lent one of 32767
#   stack -> kernel    the other way
#   kernel -> kernel   over a veth pair between two namespaces, both ways
# and reports MB/s (10^6 bytes per second of the transfer phase), best and
# median over the rounds, the stack's CPU seconds in that phase, and the
# stack's rate as a ratio of the kernel-to-kernel rate. Every transfer is
# checked byte for byte. Needs root.
source "$(dirname "$0")/../tests/realpeer/lib.sh"

BUILD=${1:-${ZEPNET_BUILD:-$(pwd)/build}}
MIB=${2:-64}
ROUNDS=${3:-3}
PROBE="$BUILD/tests/probe_tcp"
[ -x "$PROBE" ] || { echo "no $PROBE: build the tests first"; exit 2; }
LIMIT=300   # seconds; every process below is bounded by it

zn_namespace bench
NS_B="zt-benchb-$$"
# Every receiver, the stack and the kernel alike, holds what it receives in
# memory during the timed phase and writes it out afterwards, so that the
# figures show the network path, not the file system's. The copies go to a
# memory-backed directory where there is one.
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
# role (server|client) mode (send|recv) address port file limit [size]
# Prints "bytes N seconds S" for the data phase (first byte to end of data).
# A receiver told the size holds that much in memory and writes the file
# after the data phase, as the stack's receiver does.
import socket, sys, time
role, mode, address, port, path, limit = sys.argv[1:7]
port, limit = int(port), float(limit)
size = int(sys.argv[7]) if len(sys.argv) > 7 else 0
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
    held = bytearray(size)
    view = memoryview(held)
    beyond = []
    while True:
        if count < size:
            got = conn.recv_into(view[count:], min(size - count, 262144))
            chunk = None
        else:
            chunk = conn.recv(262144)
            got = len(chunk)
            beyond.append(chunk)
        if start is None:
            start = time.monotonic()
        if got == 0:
            break
        count += got
    elapsed = time.monotonic() - start
    with open(path, "wb") as out:
        out.write(view[:min(count, size)])
        for chunk in beyond:
            out.write(chunk)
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

# Each transfer appends its MB/s to $ZN_TMP/rate.ROW (and the stack's CPU
# seconds to $ZN_TMP/cpu.ROW).
record() {  # ROW SECONDS [CPU]
    rate "$BYTES" "$2" >>"$ZN_TMP/rate.$1"
    echo >>"$ZN_TMP/rate.$1"
    [ -z "${3:-}" ] || echo "$3" >>"$ZN_TMP/cpu.$1"
}

port=6000
kernel_to_stack() {  # ROW [probe options]
    local row=$1
    shift
    port=$((port + 1))
    rm -f "$DATA.ready"
    zn_start python3 "$ZN_TMP/peer.py" server send 198.51.100.1 $port "$DATA" $LIMIT >"$ZN_TMP/$row.kernel"
    local kpid=$ZN_LAST_PID
    zn_wait_until 5 test -e "$DATA.ready"
    run_stack "$PROBE" connect 198.51.100.1 $port recv-file "$OUT/$row.bin" count "$BYTES" wait-close \
        "$@" timeout $LIMIT >"$ZN_TMP/$row.probe"
    wait "$kpid" || true
    check "$OUT/$row.bin" "kernel -> stack ($row)"
    record "$row" "$(field seconds "$ZN_TMP/$row.probe")" "$(field cpu-seconds "$ZN_TMP/$row.probe")"
}

stack_to_kernel() {
    port=$((port + 1))
    rm -f "$OUT/s2k.bin.ready"
    zn_start python3 "$ZN_TMP/peer.py" server recv 198.51.100.1 $port "$OUT/s2k.bin" $LIMIT "$BYTES" >"$ZN_TMP/s2k.kernel"
    local kpid=$ZN_LAST_PID
    zn_wait_until 5 test -e "$OUT/s2k.bin.ready"
    run_stack "$PROBE" connect 198.51.100.1 $port send-file "$DATA" close-first \
        timeout $LIMIT >"$ZN_TMP/s2k.probe"
    wait "$kpid" || true
    check "$OUT/s2k.bin" "stack -> kernel"
    record s2k "$(field seconds "$ZN_TMP/s2k.probe")" "$(field cpu-seconds "$ZN_TMP/s2k.probe")"
}

# kernel -> kernel over veth; the receiver's data phase
kernel_pair() {  # ROW SENDER_NS RECEIVER_NS RECEIVER_ADDRESS
    port=$((port + 1))
    local out="$OUT/$1.bin"
    rm -f "$out.ready"
    ip netns exec "$3" python3 "$ZN_TMP/peer.py" server recv "$4" $port "$out" $LIMIT "$BYTES" >"$out.result" &
    local rpid=$!
    ZN_PIDS+=("$rpid")
    zn_wait_until 5 test -e "$out.ready"
    ip netns exec "$2" python3 "$ZN_TMP/peer.py" client send "$4" $port "$DATA" $LIMIT >/dev/null
    wait "$rpid" || true
    check "$out" "kernel -> kernel"
    record "$1" "$(field seconds "$out.result")"
}

# The rounds are interleaved, so that a slow spell of this shared machine
# falls on every row alike.
for round in $(seq 1 "$ROUNDS"); do
    kernel_to_stack k2s
    kernel_pair kk1 "$ZN_NS" "$NS_B" 203.0.113.2
    kernel_to_stack k2sb rx-buffer 32767
    stack_to_kernel
    kernel_pair kk2 "$NS_B" "$ZN_NS" 203.0.113.1
done

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
best() { sort -g | tail -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
KK_BEST=$(best <"$ZN_TMP/rate.kk1")
KK_MED=$(median <"$ZN_TMP/rate.kk1")

echo "TCP throughput, $MIB MiB ($BYTES bytes) per transfer, $ROUNDS rounds, each transfer checked byte for byte"
echo "MB/s, best and median of the rounds; the ratios are to kernel -> kernel (best to best, median to median)"
printf '%-24s %9s %9s %12s %9s %9s\n' direction best median stack-cpu-s best/best med/med
row() {  # LABEL ROW
    local b m c=-
    b=$(best <"$ZN_TMP/rate.$2")
    m=$(median <"$ZN_TMP/rate.$2")
    [ -e "$ZN_TMP/cpu.$2" ] && c=$(median <"$ZN_TMP/cpu.$2")
    printf '%-24s %9s %9s %12s %9s %9s\n' "$1" "$b" "$m" "$c" "$(ratio "$b" "$KK_BEST")" "$(ratio "$m" "$KK_MED")"
}
row "kernel -> stack (TAP)" k2s
row "kernel -> stack (32K)" k2sb
row "stack -> kernel (TAP)" s2k
row "kernel -> kernel (veth)" kk1
row "kernel <- kernel (veth)" kk2
