#!/usr/bin/env bash
# The resident driver over a Linux TAP device: frames the kernel sends
# reach the stack's receive slots (ARP broadcasts, IP to the station
# address), frames for other stations do not, what the stack sends reaches
# the kernel (it answers our ARP requests), the default station address
# follows the documented rule, and a waiting program sleeps instead of
# spinning. Also: what a program shows when no driver can be loaded.
source "$(dirname "$0")/lib.sh"
zn_namespace ltap

PROBE="$ZN_BUILD/tests/probe_link"
DEV=ztap0
zn_tap "$DEV" 198.51.100.1/24
zn_exec sysctl -qw "net.ipv6.conf.$DEV.disable_ipv6=1" || true
zn_config "$ZN_TMP/cfg" "MY_IP = 198.51.100.2
NETMASK = 255.255.255.0"
export ZEPNET_CFG="$ZN_TMP/cfg"

# The default TAP station address: 02:5a and the FNV-1a hash of the name.
default_station() {
    local name=$1 hash=2166136261 i byte
    for ((i = 0; i < ${#name}; i++)); do
        printf -v byte '%d' "'${name:i:1}"
        hash=$(( ((hash ^ byte) * 16777619) & 0xFFFFFFFF ))
    done
    printf '02:5a:%02x:%02x:%02x:%02x' $((hash >> 24)) $(((hash >> 16) & 255)) \
        $(((hash >> 8) & 255)) $((hash & 255))
}

# udp_to ADDRESS COUNT: the kernel sends COUNT datagrams to ADDRESS.
udp_to() {
    local i
    for ((i = 0; i < $2; i++)); do
        zn_exec bash -c "echo probe > /dev/udp/$1/9" || true
    done
}

count_of() { sed -n "s/.* $1=\([0-9]*\).*/\1/p" "$2"; }

# ---------------------------------------------------------------- default station, both directions
OUT="$ZN_TMP/run1.txt"
zn_start env ZEPNET_CONSOLE="$ZN_TMP/console1.txt" ZEPNET_PKTDRV="tap:$DEV" \
    "$PROBE" 4 198.51.100.2 198.51.100.1 ask >"$OUT"
PID=$ZN_LAST_PID
zn_wait_until 5 grep -q '^link class' "$OUT" || true
STATION=$(sed -n 's/.* station \([0-9a-f:]*\) .*/\1/p' "$OUT")
EXPECTED=$(default_station "$DEV")
zn_check "TAP default station is $EXPECTED (got '$STATION')" [ "$STATION" = "$EXPECTED" ]
zn_check "TAP link class is 1" grep -q '^link class 1 ' "$OUT"

ip -n "$ZN_NS" neigh replace 198.51.100.2 lladdr "$STATION" dev "$DEV" nud permanent
ip -n "$ZN_NS" neigh replace 198.51.100.4 lladdr 02:00:00:00:00:99 dev "$DEV" nud permanent
udp_to 198.51.100.2 3      # unicast to our station
udp_to 198.51.100.4 2      # unicast to another station: not ours
udp_to 198.51.100.3 1      # unresolved: the kernel broadcasts ARP requests
sleep 1.5
read -r -a STAT <"/proc/$PID/stat"
CPU_TICKS=$(( STAT[13] + STAT[14] ))
wait "$PID"
STATUS=$?
ZN_PIDS=()
cat "$OUT"
zn_check "probe ended with status 0 (got $STATUS)" [ "$STATUS" -eq 0 ]
zn_check "three UDP datagrams to our station arrived, none to the other" \
    [ "$(count_of udp "$OUT")" = 3 ]
zn_check "the kernel's ARP broadcasts arrived" [ "$(count_of arp-request "$OUT")" -ge 1 ]
zn_check "the kernel answered our ARP requests" [ "$(count_of arp-reply "$OUT")" -ge 1 ]
zn_check "waiting used little processor time ($CPU_TICKS ticks in about 3 s)" [ "$CPU_TICKS" -lt 100 ]

# ---------------------------------------------------------------- mac= and int=
OUT="$ZN_TMP/run2.txt"
zn_start env ZEPNET_CONSOLE="$ZN_TMP/console2.txt" \
    ZEPNET_PKTDRV="tap:$DEV,mac=02:12:34:56:78:9a,int=0x7f" \
    "$PROBE" 2 198.51.100.2 198.51.100.1 >"$OUT"
PID=$ZN_LAST_PID
zn_wait_until 5 grep -q '^link class' "$OUT" || true
ip -n "$ZN_NS" neigh replace 198.51.100.2 lladdr 02:12:34:56:78:9a dev "$DEV" nud permanent
udp_to 198.51.100.2 2
wait "$PID" || true
ZN_PIDS=()
cat "$OUT"
zn_check "mac= sets the station address" grep -q 'station 02:12:34:56:78:9a ' "$OUT"
zn_check "frames to the given address arrive (driver at 0x7f)" [ "$(count_of udp "$OUT")" = 2 ]

# ---------------------------------------------------------------- no driver
no_driver() {
    local value=$1 expected=$2 console="$ZN_TMP/console-none.txt" status=0
    rm -f "$console"
    if [ "$value" = UNSET ]; then
        zn_exec env -u ZEPNET_PKTDRV ZEPNET_CONSOLE="$console" "$PROBE" 1 198.51.100.2 198.51.100.1 >/dev/null || status=$?
    else
        zn_exec env ZEPNET_PKTDRV="$value" ZEPNET_CONSOLE="$console" "$PROBE" 1 198.51.100.2 198.51.100.1 >/dev/null || status=$?
    fi
    local text
    text=$(tr -d '\r' <"$console")
    echo "$text"
    [ "$status" -eq 1 ] &&
        [ "$(head -n 1 <<<"$text")" = "$expected" ] &&
        [ "$(sed -n 2p <<<"$text")" = "NO PACKET DRIVER FOUNDProgram halted" ]
}
zn_check "unset ZEPNET_PKTDRV: one line why, then halted with status 1" no_driver UNSET \
    "zepnet: ZEPNET_PKTDRV is not set, so no packet driver is loaded (set it, e.g. ZEPNET_PKTDRV=tap:tap0)"
zn_check "missing interface: named with the error text" no_driver packet:nosuch0 \
    "zepnet: cannot open interface nosuch0: No such device (ZEPNET_PKTDRV=packet:nosuch0)"
zn_exec ip tuntap add dev ztun9 mode tun
zn_check "a TUN device opened as TAP: named with the error text" no_driver tap:ztun9 \
    "zepnet: cannot open TAP device ztun9: Invalid argument (ZEPNET_PKTDRV=tap:ztun9)"

# A device name that does not exist is refused, and no device is made.
device_absent() { ! zn_exec ip link show "$1" >/dev/null 2>&1; }
zn_check "a missing TAP device: named, and not created" no_driver tap:ztypo0 \
    "zepnet: cannot open TAP device ztypo0: No such device (add ,create to make it) (ZEPNET_PKTDRV=tap:ztypo0)"
zn_check "... no device ztypo0 exists afterwards" device_absent ztypo0
zn_check "a missing TUN device: named, and not created" no_driver tun:ztypo1 \
    "zepnet: cannot open TUN device ztypo1: No such device (add ,create to make it) (ZEPNET_PKTDRV=tun:ztypo1)"
zn_check "... no device ztypo1 exists afterwards" device_absent ztypo1

# With create the device is made for the run: the program sees it while it
# runs, and the device goes away with the program.
OUT="$ZN_TMP/run3.txt"
zn_start env ZEPNET_CONSOLE="$ZN_TMP/console3.txt" ZEPNET_PKTDRV="tap:zmade0,create" \
    "$PROBE" 1 198.51.100.2 198.51.100.1 >"$OUT"
PID=$ZN_LAST_PID
zn_wait_until 5 grep -q '^link class' "$OUT" || true
zn_check "create: a new TAP device carries the program" grep -q '^link class 1 ' "$OUT"
device_present() { zn_exec ip link show "$1" >/dev/null 2>&1; }
zn_check "... the device exists while the program runs" device_present zmade0
wait "$PID" || true
ZN_PIDS=()
zn_check "... and is gone once it ends" device_absent zmade0

zn_finish
