#!/usr/bin/env bash
# TCP against the Linux kernel over a TAP device in a private namespace: the
# stack (198.51.100.2) opens to a kernel listener and takes a connection from
# a kernel client (198.51.100.1); 1 MiB goes each way and is compared byte
# for byte; the orderly close is started by either side and both ends see
# the end of the data; refusals work both ways; and the transfers still
# complete byte-exact with loss, delay and reordering added by netem. Over
# the TAP device the kernel hands bursts of segments over in one read (its
# offloads, on by default) or, with ,nooffload, frame by frame: 8 MiB comes
# through byte-exact either way, and the offloads are on only while the
# stack has the device.
source "$(dirname "$0")/lib.sh"
zn_namespace tcpk

PROBE="$ZN_BUILD/tests/probe_tcp"
DEV=ztcp0
KERNEL=198.51.100.1
STACK=198.51.100.2
zn_tap "$DEV" "$KERNEL/24"
zn_exec sysctl -qw "net.ipv6.conf.$DEV.disable_ipv6=1" || true
zn_config "$ZN_TMP/cfg" "MY_IP = $STACK
NETMASK = 255.255.255.0"
export ZEPNET_CFG="$ZN_TMP/cfg" ZEPNET_PKTDRV="tap:$DEV" ZEPNET_CONSOLE="$ZN_TMP/console.txt"

DATA="$ZN_TMP/data.bin"
head -c 1048576 /dev/urandom >"$DATA"
DATA_SUM=$(sha256sum <"$DATA" | cut -d' ' -f1)
DATA_TEXT="1 MiB"

# The kernel's side of each exchange, bounded by its own time-outs.
cat >"$ZN_TMP/peer.py" <<'EOF'
import hashlib, socket, sys, time
role, mode, address, port, path, limit = sys.argv[1:7]
port, limit = int(port), float(limit)
deadline = time.monotonic() + limit
def left():
    return max(0.1, deadline - time.monotonic())
if role == "server":
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(1)
    open(path + ".ready", "w").close()
    listener.settimeout(left())
    conn, _ = listener.accept()
else:
    conn = socket.create_connection((address, port), timeout=left())
conn.settimeout(left())
if mode == "recv":
    # Read until the stack's FIN, then close.
    with open(path, "wb") as out:
        while True:
            conn.settimeout(left())
            chunk = conn.recv(65536)
            if not chunk:
                break
            out.write(chunk)
    print("eof")
    conn.close()
else:
    # Send everything, close our half first, then read until the stack's FIN.
    with open(path, "rb") as data:
        conn.sendall(data.read())
    conn.shutdown(socket.SHUT_WR)
    extra = 0
    while True:
        conn.settimeout(left())
        chunk = conn.recv(65536)
        if not chunk:
            break
        extra += len(chunk)
    print("eof extra %d" % extra)
    conn.close()
EOF

sum_of() { sha256sum <"$1" | cut -d' ' -f1; }

# transfer TAG KIND LIMIT: one exchange of $DATA; see the cases below.
#   stack-sends-active, stack-receives-active, stack-sends-passive,
#   stack-receives-passive
transfer() {
    local tag=$1 kind=$2 limit=$3 port out kout got kpid ppid
    out="$ZN_TMP/$tag.probe"
    kout="$ZN_TMP/$tag.kernel"
    got="$ZN_TMP/$tag.bin"
    rm -f "$got" "$got.ready"
    case $kind in
    stack-sends-active)
        port=5001
        zn_start python3 "$ZN_TMP/peer.py" server recv "$KERNEL" $port "$got" "$limit" >"$kout"
        kpid=$ZN_LAST_PID
        zn_wait_until 5 test -e "$got.ready" || true
        zn_start "$PROBE" connect $KERNEL $port send-file "$DATA" close-first \
            timeout "$limit" >"$out"
        ppid=$ZN_LAST_PID
        ;;
    stack-receives-active | stack-receives-active-32k)
        local lend=()
        [ "$kind" = stack-receives-active-32k ] && lend=(rx-buffer 32767)
        port=5002
        zn_start python3 "$ZN_TMP/peer.py" server send "$KERNEL" $port "$DATA" "$limit" >"$kout"
        kpid=$ZN_LAST_PID
        zn_wait_until 5 test -e "$DATA.ready" || true
        rm -f "$DATA.ready"
        zn_start "$PROBE" connect $KERNEL $port recv-file "$got" wait-close "${lend[@]}" \
            timeout "$limit" >"$out"
        ppid=$ZN_LAST_PID
        ;;
    stack-sends-passive)
        port=5003
        zn_start "$PROBE" listen $port send-file "$DATA" close-first timeout "$limit" >"$out"
        ppid=$ZN_LAST_PID
        zn_wait_until 5 grep -q '^listening' "$out" || true
        zn_start python3 "$ZN_TMP/peer.py" client recv "$STACK" $port "$got" "$limit" >"$kout"
        kpid=$ZN_LAST_PID
        ;;
    stack-receives-passive)
        port=5004
        zn_start "$PROBE" listen $port recv-file "$got" wait-close timeout "$limit" >"$out"
        ppid=$ZN_LAST_PID
        zn_wait_until 5 grep -q '^listening' "$out" || true
        zn_start python3 "$ZN_TMP/peer.py" client send "$STACK" $port "$DATA" "$limit" >"$kout"
        kpid=$ZN_LAST_PID
        ;;
    esac
    # Both processes are bounded by their own time-outs.
    wait "$kpid" 2>/dev/null || true
    wait "$ppid" 2>/dev/null || true

    local got_sum=missing
    [ -f "$got" ] && got_sum=$(sum_of "$got")
    zn_check "$tag: $DATA_TEXT arrives byte for byte" [ "$got_sum" = "$DATA_SUM" ]
    zn_check "$tag: the kernel saw the end of the data" grep -q '^eof' "$kout"
    case $kind in
    stack-sends-*)
        zn_check "$tag: the stack closed first, orderly" \
            grep -q '^closed status 0 error Connection closed normally' "$out" ;;
    *)
        zn_check "$tag: the stack saw the peer's close" grep -q '^peer closed' "$out"
        zn_check "$tag: the stack closed after the peer, orderly" \
            grep -q '^closed status 0 error Connection closed$' "$out" ;;
    esac
    sed 's/^/    /' "$out"
}

# ---------------------------------------------------------------- clean link
transfer active-send stack-sends-active 60
transfer active-recv stack-receives-active 60
transfer passive-send stack-sends-passive 60
transfer passive-recv stack-receives-passive 60

# ---------------------------------------------------------------- TAP offloads
# The device's TCP segmentation offload as the kernel sees it (1 on, 0 off).
cat >"$ZN_TMP/tso.py" <<'EOF'
import array, fcntl, socket, struct, sys
ETHTOOL_GTSO, SIOCETHTOOL = 0x1E, 0x8946
value = array.array("I", [ETHTOOL_GTSO, 0])
request = struct.pack("16sP", sys.argv[1].encode(), value.buffer_info()[0]).ljust(40, b"\0")
fcntl.ioctl(socket.socket(socket.AF_INET, socket.SOCK_DGRAM), SIOCETHTOOL, request)
print(value[1])
EOF
tso_is() { [ "$(zn_exec python3 "$ZN_TMP/tso.py" "$DEV")" = "$1" ]; }
zn_check "the TAP device starts without segmentation offload" tso_is 0
OUT="$ZN_TMP/offload.probe"
zn_start "$PROBE" listen 5010 timeout 2 >"$OUT"
LPID=$ZN_LAST_PID
zn_wait_until 5 grep -q '^listening' "$OUT" || true
zn_check "... the stack turns it on while it has the device" tso_is 1
wait "$LPID" 2>/dev/null || true
zn_check "... and off again when it exits" tso_is 0

DATA="$ZN_TMP/big.bin"
head -c 8388608 /dev/urandom >"$DATA"
DATA_SUM=$(sum_of "$DATA")
DATA_TEXT="8 MiB"
transfer offload-recv-32k stack-receives-active-32k 120
ZEPNET_PKTDRV="tap:$DEV,nooffload" transfer nooffload-recv-32k stack-receives-active-32k 120
DATA="$ZN_TMP/data.bin"
DATA_SUM=$(sum_of "$DATA")
DATA_TEXT="1 MiB"

# ---------------------------------------------------------------- refusals
# The kernel's reset ends our connect with -1 and "Remote reset connection".
OUT="$ZN_TMP/refused.probe"
zn_exec timeout 20 "$PROBE" connect $KERNEL 5999 timeout 10 >"$OUT" || true
zn_check "kernel reset refuses our connect" \
    grep -q '^connect status -1 error Remote reset connection' "$OUT"

# Our reset makes the kernel's connect() fail with ECONNREFUSED within a second.
OUT="$ZN_TMP/listener.probe"
zn_start "$PROBE" listen 5005 timeout 8 >"$OUT"
LPID=$ZN_LAST_PID
zn_wait_until 5 grep -q '^listening' "$OUT" || true
cat >"$ZN_TMP/refuse.py" <<'EOF'
import errno, socket, sys, time
start = time.monotonic()
try:
    socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=3)
    print("connected")
except ConnectionRefusedError:
    print("refused %.3f" % (time.monotonic() - start))
except OSError as e:
    print("error %s %.3f" % (e, time.monotonic() - start))
EOF
REFUSE=$(zn_exec timeout 10 python3 "$ZN_TMP/refuse.py" $STACK 5998 || true)
echo "    kernel connect: $REFUSE"
zn_check "our reset refuses the kernel's connect within a second" \
    awk -v r="$REFUSE" 'BEGIN { split(r, f, " "); exit !(f[1] == "refused" && f[2] < 1.0) }'
kill "$LPID" 2>/dev/null || true
wait "$LPID" 2>/dev/null || true

# ---------------------------------------------------------------- loss, delay, reordering
# The same transfers with loss, delay and reordering on the way from the
# kernel to the stack, as "netem loss 5% delay 20ms reorder 25% 50%" does.
# Where the kernel has netem, it is used on the TAP device. Otherwise a
# relay does the same work between two TAP devices: the kernel's side on
# $DEV, the stack on a packet socket over the second device's interface.
if zn_exec tc qdisc add dev "$DEV" root netem loss 5% delay 20ms reorder 25% 50% 2>/dev/null; then
    echo "    impairment: netem on $DEV"
else
    echo "    impairment: relay (this kernel has no netem)"
    RELAY_DEV=ztcp1
    ip -n "$ZN_NS" link set "$DEV" down
    ip netns exec "$ZN_NS" ip tuntap del dev "$DEV" mode tap
    zn_tap "$DEV" "$KERNEL/24"
    ip netns exec "$ZN_NS" ip tuntap add dev "$RELAY_DEV" mode tap
    zn_exec sysctl -qw "net.ipv6.conf.$RELAY_DEV.disable_ipv6=1" || true
    zn_exec sysctl -qw "net.ipv6.conf.$DEV.disable_ipv6=1" || true
    ip -n "$ZN_NS" link set "$RELAY_DEV" up
    zn_start python3 "$(dirname "$0")/impair_relay.py" "$DEV" "$RELAY_DEV" 1200
    zn_wait_until 5 test -d "/proc/$ZN_LAST_PID" || true
    sleep 0.5
    export ZEPNET_PKTDRV="packet:$RELAY_DEV"
fi
transfer lossy-active-send stack-sends-active 240
transfer lossy-active-recv stack-receives-active 240
# With a large lent buffer, segments after a loss are kept until the gap
# fills.
transfer lossy-active-recv-32k stack-receives-active-32k 240
transfer lossy-passive-send stack-sends-passive 240
transfer lossy-passive-recv stack-receives-passive 240

zn_finish
