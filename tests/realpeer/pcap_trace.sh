#!/usr/bin/env bash
# The pcap trace against the Linux kernel: with ZEPNET_PCAP set, the stack
# opens a TCP connection to a kernel listener over a TAP device and sends a
# line; tcpdump must read the file (link type Ethernet) and show the ARP
# exchange, the three-way handshake, the data and the close. The same over a
# TUN device gives a raw-IP file that tcpdump reads too.
source "$(dirname "$0")/lib.sh"
zn_namespace pcap

PROBE="$ZN_BUILD/tests/probe_tcp"
KERNEL=198.51.100.1
STACK=198.51.100.2
PORT=5050
printf 'hello through the pcap trace\n' >"$ZN_TMP/line.txt"
zn_config "$ZN_TMP/cfg" "MY_IP = $STACK
NETMASK = 255.255.255.0"
export ZEPNET_CFG="$ZN_TMP/cfg" ZEPNET_CONSOLE="$ZN_TMP/console.txt"

# A kernel listener that takes one connection and reads to its end; bounded.
cat >"$ZN_TMP/listen.py" <<'PY'
import socket, sys
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((sys.argv[1], int(sys.argv[2])))
listener.listen(1)
listener.settimeout(20)
open(sys.argv[3] + ".ready", "w").close()
conn, _ = listener.accept()
conn.settimeout(20)
data = b""
while True:
    chunk = conn.recv(4096)
    if not chunk:
        break
    data += chunk
open(sys.argv[3], "wb").write(data)
conn.close()
PY

# exchange TAG DRIVER: one connection from the stack, traced into TAG.pcap.
exchange() {
    local tag=$1 driver=$2 got="$ZN_TMP/$1.got"
    zn_start python3 "$ZN_TMP/listen.py" "$KERNEL" "$PORT" "$got"
    local listener=$ZN_LAST_PID
    zn_wait_until 5 test -e "$got.ready" || true
    zn_exec env ZEPNET_PKTDRV="$driver" ZEPNET_PCAP="$ZN_TMP/$tag.pcap" timeout 30 \
        "$PROBE" connect "$KERNEL" "$PORT" send-file "$ZN_TMP/line.txt" close-first timeout 20 \
        >"$ZN_TMP/$tag.probe" || true
    wait "$listener" 2>/dev/null || true
    zn_check "$tag: the kernel got the line" cmp -s "$got" "$ZN_TMP/line.txt"
    zn_exec tcpdump -nn -r "$ZN_TMP/$tag.pcap" -A >"$ZN_TMP/$tag.txt" 2>"$ZN_TMP/$tag.err"
    local status=$?
    sed 's/^/    /' "$ZN_TMP/$tag.err"
    grep -v '^[[:space:]]*$' "$ZN_TMP/$tag.txt" | grep -E '^[0-9]' | sed 's/^/    /'
    zn_check "$tag: tcpdump reads the file" [ "$status" -eq 0 ]
}

flow_out="IP $STACK\.[0-9]+ > $KERNEL\.$PORT: Flags"
flow_back="IP $KERNEL\.$PORT > $STACK\.[0-9]+: Flags"

# ---------------------------------------------------------------- TAP
zn_tap ztap0 "$KERNEL/24"
zn_exec sysctl -qw net.ipv6.conf.ztap0.disable_ipv6=1 || true
exchange tap tap:ztap0
zn_check "tap: link type Ethernet" grep -q 'link-type EN10MB' "$ZN_TMP/tap.err"
zn_check "tap: the ARP exchange" grep -qE 'ARP, Request who-has 198\.51\.100\.1 tell 198\.51\.100\.2' "$ZN_TMP/tap.txt"
zn_check "tap: our SYN" grep -qE "$flow_out \[S\]," "$ZN_TMP/tap.txt"
zn_check "tap: the kernel's SYN-ACK" grep -qE "$flow_back \[S\.\]," "$ZN_TMP/tap.txt"
zn_check "tap: the handshake's ACK" grep -qE "$flow_out \[\.\], ack 1," "$ZN_TMP/tap.txt"
zn_check "tap: the data" grep -q 'hello through the pcap trace' "$ZN_TMP/tap.txt"
zn_check "tap: our FIN" grep -qE "$flow_out \[F" "$ZN_TMP/tap.txt"
# The first stamp: seconds and six digits of microseconds, from this run.
stamp_is_recent() {
    local first now
    first=$(tcpdump -nn -tt -r "$1" 2>/dev/null | head -n 1 | cut -d' ' -f1)
    now=$(date +%s)
    echo "    first stamp $first, now $now"
    [[ $first =~ ^[0-9]+\.[0-9]{6}$ ]] && [ "${first%.*}" -gt $((now - 600)) ] &&
        [ "${first%.*}" -le "$now" ]
}
zn_check "tap: microsecond stamps from the host clock" stamp_is_recent "$ZN_TMP/tap.pcap"

# ---------------------------------------------------------------- TUN
zn_tun ztun0 "$KERNEL" "$STACK"
ip -n "$ZN_NS" link set ztap0 down
zn_exec sysctl -qw net.ipv6.conf.ztun0.disable_ipv6=1 || true
exchange tun tun:ztun0
zn_check "tun: link type raw IP" grep -q 'link-type RAW' "$ZN_TMP/tun.err"
zn_check "tun: our SYN" grep -qE "$flow_out \[S\]," "$ZN_TMP/tun.txt"
zn_check "tun: the data" grep -q 'hello through the pcap trace' "$ZN_TMP/tun.txt"

zn_finish
