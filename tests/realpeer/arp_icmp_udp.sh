#!/usr/bin/env bash
# ARP, ICMP and UDP against the Linux kernel over a TAP device in a private
# namespace. The kernel (198.51.100.1) pings the stack (198.51.100.2); each
# side learns the other's Ethernet address by ARP; UDP goes both ways with
# the checksums checked by both ends; a datagram to a closed kernel port
# draws a port-unreachable that kills the socket; and a GATEWAY line carries
# a datagram to 203.0.113.1 (an address of the kernel's on its loopback)
# by the gateway's Ethernet address.
source "$(dirname "$0")/lib.sh"
zn_namespace aiu

PROBE="$ZN_BUILD/tests/probe_udp"
DEV=zaiu0
KERNEL=198.51.100.1
STACK=198.51.100.2
STACK_MAC=02:5a:c0:00:00:02
FAR=203.0.113.1
zn_tap "$DEV" "$KERNEL/24"
zn_exec sysctl -qw "net.ipv6.conf.$DEV.disable_ipv6=1" || true
zn_exec ip addr add "$FAR/32" dev lo
KERNEL_MAC=$(zn_exec cat "/sys/class/net/$DEV/address")

zn_config "$ZN_TMP/cfg" "MY_IP = $STACK
NETMASK = 255.255.255.0
GATEWAY = $KERNEL"
export ZEPNET_CFG="$ZN_TMP/cfg" ZEPNET_PKTDRV="tap:$DEV,mac=$STACK_MAC" \
    ZEPNET_CONSOLE="$ZN_TMP/console.txt"

# The kernel's side of the UDP exchanges, bounded by its own time-outs.
cat >"$ZN_TMP/peer.py" <<'PY'
import socket, sys
mode = sys.argv[1]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
if mode == "echo-server":
    # Answers one datagram with "pong:" and the text.
    address, port, limit, ready = sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
    s.bind((address, port))
    open(ready, "w").close()
    s.settimeout(limit)
    data, peer = s.recvfrom(4096)
    s.sendto(b"pong:" + data, peer)
    print("server got %s from %s:%d" % (data.decode(), peer[0], peer[1]))
else:
    # Sends the text from a fixed port, prints the answer.
    address, port, source_port, text, limit = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], float(sys.argv[6])
    s.bind(("0.0.0.0", source_port))
    s.settimeout(limit)
    s.sendto(text.encode(), (address, port))
    data, peer = s.recvfrom(4096)
    print("client got %s from %s:%d" % (data.decode(), peer[0], peer[1]))
PY

udp_checksum_errors() {
    zn_exec awk '/^Udp:/ { if (!h) { for (i = 1; i <= NF; i++) n[$i] = i; h = 1 } else print $n["InCsumErrors"] }' /proc/net/snmp
}

neighbour_mac() {
    zn_exec ip neigh show "$1" dev "$DEV" | sed -n 's/.*lladdr \([0-9a-f:]*\).*/\1/p'
}

# ---------------------------------------------------------------- the kernel pings the stack
zn_exec ip neigh flush dev "$DEV"
zn_start "$PROBE" answer 6
sleep 0.5
PING=$(zn_exec ping -c 3 -i 0.3 -W 2 -s 56 -p a55a0ff0 "$STACK" 2>&1 || true)
echo "$PING"
zn_check "ping -c 3: three replies" grep -q '3 received' <<<"$PING"
zn_check "the replies come with TTL 250" [ "$(grep -c 'ttl=250' <<<"$PING")" -eq 3 ]
zn_check "the payload comes back intact" bash -c "! grep -qi 'wrong data\|DUP' <<<\"\$1\"" _ "$PING"
zn_check "the kernel learned the stack's address from its ARP reply ($(neighbour_mac "$STACK"))" \
    [ "$(neighbour_mac "$STACK")" = "$STACK_MAC" ]
wait "$ZN_LAST_PID" || true
ZN_PIDS=()

# ---------------------------------------------------------------- the stack resolves the kernel
zn_exec ip neigh flush dev "$DEV"
# The probe stays up a while after resolving: the kernel forgets its
# neighbours on a TAP device once nothing holds the device open.
zn_start "$PROBE" resolve "$KERNEL" 3 >"$ZN_TMP/resolve.txt"
zn_wait_until 5 grep -q . "$ZN_TMP/resolve.txt" || true
RESOLVED=$(head -n 1 "$ZN_TMP/resolve.txt")
zn_check "the stack resolved $KERNEL to $KERNEL_MAC (got '$RESOLVED')" [ "$RESOLVED" = "$KERNEL_MAC" ]
zn_check "the kernel learned the stack's address from its request ($(neighbour_mac "$STACK"))" \
    [ "$(neighbour_mac "$STACK")" = "$STACK_MAC" ]
wait "$ZN_LAST_PID" || true
ZN_PIDS=()
SILENT=$(zn_exec "$PROBE" resolve 198.51.100.77 || true)
zn_check "a silent address stays unresolved" [ "$SILENT" = "unresolved" ]

# ---------------------------------------------------------------- UDP from the stack to a kernel socket
ERRORS_BEFORE=$(udp_checksum_errors)
rm -f "$ZN_TMP/ready1"
zn_start python3 "$ZN_TMP/peer.py" echo-server "$KERNEL" 7007 10 "$ZN_TMP/ready1"
SERVER=$ZN_LAST_PID
zn_wait_until 5 test -f "$ZN_TMP/ready1" || true
OUT=$(zn_exec "$PROBE" udp-send "$KERNEL" 7007 hello-from-stack 4321 || true)
echo "$OUT"
SERVER_OUT=$(wait "$SERVER" 2>&1; true)
zn_check "the kernel socket answered the stack" [ "$OUT" = "reply: pong:hello-from-stack" ]

# ---------------------------------------------------------------- UDP from a kernel socket to the stack
zn_start "$PROBE" udp-echo 5005 8
ECHO=$ZN_LAST_PID
sleep 0.5
CLIENT=$(zn_exec python3 "$ZN_TMP/peer.py" client "$STACK" 5005 6006 ping-from-kernel 5 2>&1 || true)
echo "$CLIENT"
wait "$ECHO" || true
ZN_PIDS=()
zn_check "the stack answered a kernel socket from port 5005" \
    [ "$CLIENT" = "client got echo: ping-from-kernel from $STACK:5005" ]
zn_check "the kernel counted no UDP checksum errors" [ "$(udp_checksum_errors)" = "$ERRORS_BEFORE" ]

# ---------------------------------------------------------------- port unreachable
: >"$ZN_TMP/console.txt"
STATUS=0
OUT=$(zn_exec "$PROBE" udp-send "$KERNEL" 7999 anybody-there) || STATUS=$?
echo "$OUT"
zn_check "a closed kernel port kills the socket (status $STATUS)" \
    [ "$STATUS" -eq 3 ] && [ "$OUT" = "dead: port unreachable" ]
zn_check "the console shows the port-unreachable report" \
    grep -q 'ICMP: Port Unreachable' "$ZN_TMP/console.txt"

# ---------------------------------------------------------------- through the gateway
RESOLVED=$(zn_exec "$PROBE" resolve "$FAR" || true)
zn_check "$FAR resolves to the gateway's address $KERNEL_MAC (got '$RESOLVED')" \
    [ "$RESOLVED" = "$KERNEL_MAC" ]
rm -f "$ZN_TMP/ready2"
zn_start python3 "$ZN_TMP/peer.py" echo-server "$FAR" 7008 10 "$ZN_TMP/ready2"
SERVER=$ZN_LAST_PID
zn_wait_until 5 test -f "$ZN_TMP/ready2" || true
OUT=$(zn_exec "$PROBE" udp-send "$FAR" 7008 via-gateway || true)
echo "$OUT"
wait "$SERVER" || true
ZN_PIDS=()
zn_check "a datagram to $FAR went through the gateway and was answered" \
    [ "$OUT" = "reply: pong:via-gateway" ]

zn_finish
