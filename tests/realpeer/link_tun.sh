#!/usr/bin/env bash
# The resident driver over a Linux TUN device (bare IP, class 6): IP
# datagrams the kernel routes to the stack reach its receive slots without a
# link header, and what the stack sends reaches the kernel (it answers our
# echo requests).
source "$(dirname "$0")/lib.sh"
zn_namespace ltun

PROBE="$ZN_BUILD/tests/probe_link"
DEV=ztun0
zn_tun "$DEV" 198.51.100.1 198.51.100.2
zn_exec sysctl -qw "net.ipv6.conf.$DEV.disable_ipv6=1" || true
zn_config "$ZN_TMP/cfg" "MY_IP = 198.51.100.2
NETMASK = 255.255.255.0"
export ZEPNET_CFG="$ZN_TMP/cfg"

count_of() { sed -n "s/.* $1=\([0-9]*\).*/\1/p" "$2"; }

OUT="$ZN_TMP/run.txt"
zn_start env ZEPNET_CONSOLE="$ZN_TMP/console.txt" ZEPNET_PKTDRV="tun:$DEV" \
    "$PROBE" 3 198.51.100.2 198.51.100.1 ask >"$OUT"
PID=$ZN_LAST_PID
zn_wait_until 5 grep -q '^link class' "$OUT" || true
for i in 1 2 3; do
    zn_exec bash -c 'echo probe > /dev/udp/198.51.100.2/9' || true
done
wait "$PID"
STATUS=$?
ZN_PIDS=()
cat "$OUT"
zn_check "probe ended with status 0 (got $STATUS)" [ "$STATUS" -eq 0 ]
zn_check "TUN link class is 6" grep -q '^link class 6 ' "$OUT"
zn_check "three UDP datagrams arrived as bare IP" [ "$(count_of udp "$OUT")" = 3 ]
zn_check "no ARP on a bare-IP link" [ "$(count_of arp-request "$OUT")" = 0 ]
zn_check "the kernel answered our echo requests" [ "$(count_of icmp-echo-reply "$OUT")" -ge 1 ]

# A TAP device opened as TUN: refused with the error text, nothing installed.
zn_exec ip tuntap add dev ztap9 mode tap
CONSOLE="$ZN_TMP/console-none.txt"
STATUS=0
zn_exec env ZEPNET_PKTDRV=tun:ztap9 ZEPNET_CONSOLE="$CONSOLE" "$PROBE" 1 198.51.100.2 198.51.100.1 >/dev/null || STATUS=$?
cat "$CONSOLE"; echo
zn_check "a TAP device opened as TUN: status 1" [ "$STATUS" -eq 1 ]
zn_check "a TAP device opened as TUN: named with the error text" \
    grep -q '^zepnet: cannot open TUN device ztap9: Invalid argument (ZEPNET_PKTDRV=tun:ztap9)' "$CONSOLE"

zn_finish
