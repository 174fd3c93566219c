#!/usr/bin/env bash
# The resolver and BOOTP against dnsmasq in a private namespace, over a TAP
# device: an A record, a CNAME to an A record, a name in the search list and
# a name that does not exist; then the stack configured by BOOTP (asked for
# in ZEPNET.CFG, and with no ZEPNET.CFG at all), which then answers the
# kernel's ping at the address it was given.
source "$(dirname "$0")/lib.sh"
zn_namespace dnsb

PROBE="$ZN_BUILD/tests/probe_names"
DEV=zdns0
STATION=02:12:34:56:78:9a
OFFERED=198.51.100.50

if ! command -v dnsmasq >/dev/null 2>&1 && [ ! -x /usr/sbin/dnsmasq ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq dnsmasq-base >/dev/null 2>&1 ||
        { apt-get update -qq >/dev/null 2>&1 &&
          DEBIAN_FRONTEND=noninteractive apt-get install -y -qq dnsmasq-base >/dev/null 2>&1; } || true
fi
DNSMASQ=$(command -v dnsmasq || echo /usr/sbin/dnsmasq)
if [ ! -x "$DNSMASQ" ]; then
    zn_skip "dnsmasq is not installed and could not be installed"
fi

zn_tap "$DEV" 198.51.100.1/24
zn_exec sysctl -qw "net.ipv6.conf.$DEV.disable_ipv6=1" || true

# Only local records; nothing is forwarded anywhere (no resolv.conf, no
# upstream servers). Names under example.test that are not listed answer
# "no such name".
zn_start "$DNSMASQ" --no-daemon --conf-file=/dev/null --pid-file="$ZN_TMP/dnsmasq.pid" \
    --user=root --group=root --interface="$DEV" --bind-interfaces --no-resolv --no-hosts \
    --no-poll --log-facility="$ZN_TMP/dnsmasq.log" --log-queries --log-dhcp \
    --local=/example.test/ --domain=example.test \
    --host-record=www.example.test,203.0.113.10 \
    --cname=alias.example.test,www.example.test \
    --host-record=host.dept.example.test,203.0.113.11 \
    --dhcp-leasefile="$ZN_TMP/leases" --dhcp-range=198.51.100.0,static \
    --dhcp-host="$STATION,$OFFERED,zepbox" \
    --dhcp-option=option:netmask,255.255.255.0 \
    --dhcp-option=option:router,198.51.100.1 \
    --dhcp-option=option:dns-server,198.51.100.1
DNSMASQ_PID=$ZN_LAST_PID
listening() { zn_exec ss -lun | grep -q '198.51.100.1:53 '; }
if ! zn_wait_until 10 listening; then
    cat "$ZN_TMP/dnsmasq.log" 2>/dev/null || true
    zn_fail "dnsmasq did not start"
    zn_finish
    exit 1
fi

export ZEPNET_PKTDRV="tap:$DEV,mac=$STATION"

result_of() { sed -n "s/^resolve $1 //p" "$2"; }

# ---------------------------------------------------------------- names
zn_config "$ZN_TMP/cfg" "MY_IP = 198.51.100.2
NETMASK = 255.255.255.0
NAMESERVER = 198.51.100.1
DOMAINSLIST = dept.example.test
SOCKDELAY = 5"
OUT="$ZN_TMP/names.txt"
START=$(date +%s)
zn_exec env ZEPNET_CFG="$ZN_TMP/cfg" ZEPNET_CONSOLE="$ZN_TMP/console-names.txt" \
    timeout 60 "$PROBE" www.example.test alias.example.test host nothere.example.test \
    >"$OUT" 2>&1 || true
ELAPSED=$(( $(date +%s) - START ))
cat "$OUT"
zn_check "A record: www.example.test is 203.0.113.10" \
    [ "$(result_of www.example.test "$OUT")" = 203.0.113.10 ]
zn_check "CNAME then A: alias.example.test is 203.0.113.10" \
    [ "$(result_of alias.example.test "$OUT")" = 203.0.113.10 ]
zn_check "search list: host is host.dept.example.test, 203.0.113.11" \
    [ "$(result_of host "$OUT")" = 203.0.113.11 ]
zn_check "no such name: 0.0.0.0" [ "$(result_of nothere.example.test "$OUT")" = 0.0.0.0 ]
zn_check "answers, not time-outs: all four in ${ELAPSED}s" [ "$ELAPSED" -lt 15 ]
zn_check "dnsmasq logged the stack's query" grep -q 'query\[A\] www.example.test from 198.51.100.2' \
    "$ZN_TMP/dnsmasq.log"

# ---------------------------------------------------------------- BOOTP
# bootp_run NAME CFGDIR: the probe configured by BOOTP stays 8 seconds while
# the kernel pings the offered address.
bootp_run() {
    local name=$1 cfg=$2 out="$ZN_TMP/bootp-$1.txt"
    mkdir -p "$ZN_TMP/cwd-$name"
    zn_start env ZEPNET_CFG="$cfg" ZEPNET_CONSOLE="$ZN_TMP/console-$name.txt" \
        bash -c "cd '$ZN_TMP/cwd-$name' && exec timeout 60 '$PROBE' -stay 8 www.example.test" >"$out" 2>&1
    local pid=$ZN_LAST_PID
    zn_wait_until 20 grep -q '^resolve ' "$out" || true
    local ping_ok=1
    zn_exec ping -c 3 -i 0.3 -W 2 "$OFFERED" >"$ZN_TMP/ping-$name.txt" 2>&1 || ping_ok=0
    wait "$pid" || true
    ZN_PIDS=("$DNSMASQ_PID")
    cat "$out"
    cat "$ZN_TMP/ping-$name.txt"
    zn_check "$name: address, mask, gateway, nameserver and host name from dnsmasq" \
        grep -qx "config my_ip $OFFERED netmask 255.255.255.0 gateway 198.51.100.1 nameservers 198.51.100.1 hostname zepbox" "$out"
    zn_check "$name: the nameserver from BOOTP resolves www.example.test" \
        [ "$(result_of www.example.test "$out")" = 203.0.113.10 ]
    zn_check "$name: the kernel's ping to $OFFERED is answered" [ "$ping_ok" = 1 ]
}

zn_config "$ZN_TMP/cfg-bootp" "MY_IP = BOOTP"
bootp_run "MY_IP=BOOTP" "$ZN_TMP/cfg-bootp"
zn_exec ip neigh flush dev "$DEV" || true

mkdir -p "$ZN_TMP/cfg-none"
bootp_run "no-ZEPNET.CFG" "$ZN_TMP/cfg-none"
zn_check "no ZEPNET.CFG: start-up said it configures through BOOTP" \
    grep -q "Configuring through BOOTP" "$ZN_TMP/console-no-ZEPNET.CFG.txt"

kill "$DNSMASQ_PID" 2>/dev/null || true
wait "$DNSMASQ_PID" 2>/dev/null || true
ZN_PIDS=()
zn_finish
