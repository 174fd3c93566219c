#!/usr/bin/env bash
# The resident driver over a raw packet socket on a veth interface inside
# the test's namespace: the station address is the interface's own, frames
# the kernel sends to it arrive, and frames going out of the interface (the
# kernel's own, here ARP requests for an address routed out of it) are not
# taken as received.
source "$(dirname "$0")/lib.sh"
zn_namespace lpkt

PROBE="$ZN_BUILD/tests/probe_link"
ip -n "$ZN_NS" link add zva type veth peer name zvb
for dev in zva zvb; do
    zn_exec sysctl -qw "net.ipv6.conf.$dev.disable_ipv6=1" || true
    ip -n "$ZN_NS" link set "$dev" up
done
ip -n "$ZN_NS" addr add 198.51.100.1/24 dev zva
ip -n "$ZN_NS" route add 203.0.113.0/24 dev zvb
zn_config "$ZN_TMP/cfg" "MY_IP = 198.51.100.2
NETMASK = 255.255.255.0"
export ZEPNET_CFG="$ZN_TMP/cfg"
MAC=$(zn_exec cat /sys/class/net/zvb/address)

count_of() { sed -n "s/.* $1=\([0-9]*\).*/\1/p" "$2"; }

OUT="$ZN_TMP/run.txt"
zn_start env ZEPNET_CONSOLE="$ZN_TMP/console.txt" ZEPNET_PKTDRV=packet:zvb \
    "$PROBE" 3 198.51.100.2 198.51.100.1 ask >"$OUT"
PID=$ZN_LAST_PID
zn_wait_until 5 grep -q '^link class' "$OUT" || true
ip -n "$ZN_NS" neigh replace 198.51.100.2 lladdr "$MAC" dev zva nud permanent
for i in 1 2 3; do
    zn_exec bash -c 'echo probe > /dev/udp/198.51.100.2/9' || true
done
zn_exec bash -c 'echo probe > /dev/udp/203.0.113.9/9' || true  # ARP requests out of zvb
wait "$PID"
STATUS=$?
ZN_PIDS=()
cat "$OUT"
zn_check "probe ended with status 0 (got $STATUS)" [ "$STATUS" -eq 0 ]
zn_check "the station address is the interface's own ($MAC)" grep -q "station $MAC " "$OUT"
zn_check "three UDP datagrams arrived" [ "$(count_of udp "$OUT")" = 3 ]
zn_check "ARP requests going out of the interface were not taken as received" [ "$(count_of arp-request "$OUT")" = 0 ]
zn_check "the kernel answered our ARP requests" [ "$(count_of arp-reply "$OUT")" -ge 1 ]

zn_finish
