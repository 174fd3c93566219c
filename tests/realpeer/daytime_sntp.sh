#!/bin/bash
# daytime -n against a scripted SNTP server that answers each request with
# the replies the case names: a good reply is taken (with -p, -s and the
# added minutes, and across the 2036 wrap of the seconds count); a reply
# with a wrong origin timestamp, mode 3, leap indicator 3 or a zero
# transmit timestamp is ignored, so that daytime waits out its time limit
# unless a good reply follows; a kiss-o'-death ends the run at once with
# its code. The clock is never set: ZEPNET_CLOCK_FILE receives the time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
zn_require_root
[ -x "$ZN_BUILD/daytime" ] || { echo "FAIL - $ZN_BUILD/daytime is not built"; exit 1; }

zn_namespace dtsntp
DEV=zds0
SERVER=198.51.100.1
zn_tap "$DEV" "$SERVER/24"
# A short time limit, so that the cases that time out end soon.
DELAY=2
zn_config "$ZN_TMP/cfg" "MY_IP = 198.51.100.2
NETMASK = 255.255.255.0
SOCKDELAY = $DELAY"

UNIX=1796787713   # Wed Dec  9 03:41:53 2026 UTC
AFTER_WRAP=2085978596   # Thu Feb  7 06:29:56 2036 UTC, 100 s past the wrap
echo good >"$ZN_TMP/plan"
# The server reads the plan for each request: words "KIND" or "KIND:UNIX",
# one reply each, in order (forged-kiss: a kiss-o'-death with a wrong
# origin timestamp). It answers only well-formed client requests
# (48 bytes, version 4, mode 3) and counts those in $ZN_TMP/requests.
zn_start python3 -c '
import socket, struct, sys, time
address, default_unix, plan_file, ready, requests = sys.argv[1:6]
server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.bind((address, 123))
server.settimeout(1)

def reply(kind, unix, request):
    origin = request[40:48]
    leap, version, mode, stratum, refid = 0, 4, 4, 2, b"\xc6\x33\x64\x01"
    transmit = struct.pack("!II", (unix + 2208988800) % 2**32, 0)
    if kind in ("origin", "forged-kiss"):
        origin = origin[:7] + bytes([origin[7] ^ 1])
    if kind == "mode3":
        mode = 3
    elif kind == "li3":
        leap = 3
    elif kind == "zerotx":
        transmit = bytes(8)
    elif kind == "forged-kiss":
        leap, stratum, refid = 3, 0, b"DENY"
    elif kind.startswith("kiss-"):
        leap, stratum, refid = 3, 0, kind[5:].encode()
    elif kind not in ("good", "origin"):
        raise SystemExit("unknown reply kind " + kind)
    head = struct.pack("!BBbbII4s", leap << 6 | version << 3 | mode, stratum, 6, -20, 0, 0, refid)
    return head + transmit + origin + transmit + transmit

deadline = time.monotonic() + 300
open(ready, "w").write("listening\n")
while time.monotonic() < deadline:
    try:
        request, peer = server.recvfrom(2048)
    except socket.timeout:
        continue
    if len(request) != 48 or request[0] != 0x23:
        continue
    with open(requests, "a") as log:
        log.write("request\n")
    for word in open(plan_file).read().split():
        kind, _, unix = word.partition(":")
        server.sendto(reply(kind, int(unix or default_unix), request), peer)
' "$SERVER" "$UNIX" "$ZN_TMP/plan" "$ZN_TMP/ready" "$ZN_TMP/requests"
zn_wait_until 10 test -s "$ZN_TMP/ready" || zn_fail "the SNTP server did not start"

unable='Unable to get the time from that host\n'
timed_out="waiting...\r\nConnection timed out!$unable"
# name | replies | arguments | status | expected standard output | expected clock file ("" for none)
cases=(
    "good|good|-n $SERVER|0|waiting...\rconnected \nTime set to Wed Dec 09 03:41:53 2026\n|$UNIX"
    "print|good|--sntp -p $SERVER|0|waiting...\rconnected \nTime is Wed Dec 09 03:41:53 2026\n|"
    "quiet-minus-30|good|-n -s $SERVER -30|0||$((UNIX - 1800))"
    "print-and-set-plus-60|good|-n -p -s $SERVER 60|0|Time set to Wed Dec 09 04:41:53 2026\n|$((UNIX + 3600))"
    "after-2036-wrap|good:$AFTER_WRAP|-n $SERVER|0|waiting...\rconnected \nTime set to Thu Feb 07 06:29:56 2036\n|$AFTER_WRAP"
    "wrong-origin|origin|-n $SERVER|1|$timed_out|"
    "mode-3|mode3|-n $SERVER|1|$timed_out|"
    "leap-3|li3|-n $SERVER|1|$timed_out|"
    "zero-transmit|zerotx|-n $SERVER|1|$timed_out|"
    "kiss-of-death|kiss-RATE|-n $SERVER|1|waiting...\rKiss-o'-death from that host: RATE\n|"
    "kiss-quiet|kiss-DENY|-n -s $SERVER|1|Kiss-o'-death from that host: DENY\n|"
    "wrong-origin-then-good|origin good|-n $SERVER|0|waiting...\rconnected \nTime set to Wed Dec 09 03:41:53 2026\n|$UNIX"
    "mode-3-then-good|mode3 good|-n $SERVER|0|waiting...\rconnected \nTime set to Wed Dec 09 03:41:53 2026\n|$UNIX"
    "leap-3-then-good|li3 good|-n $SERVER|0|waiting...\rconnected \nTime set to Wed Dec 09 03:41:53 2026\n|$UNIX"
    "zero-transmit-then-good|zerotx good|-n $SERVER|0|waiting...\rconnected \nTime set to Wed Dec 09 03:41:53 2026\n|$UNIX"
    "forged-kiss-then-good|forged-kiss good|-n $SERVER|0|waiting...\rconnected \nTime set to Wed Dec 09 03:41:53 2026\n|$UNIX"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name plan args want_status want_out want_clock <<<"$entry"
    printf '%s\n' "$plan" >"$ZN_TMP/plan"
    rm -f "$ZN_TMP/clock" "$ZN_TMP/requests"
    status=0
    start=$(date +%s%N)
    # shellcheck disable=SC2086 # the arguments are words
    timeout 60 ip netns exec "$ZN_NS" env ZEPNET_CFG="$ZN_TMP/cfg" ZEPNET_PKTDRV="tap:$DEV" TZ=UTC \
        ZEPNET_CONSOLE="$ZN_TMP/$name.console" ZEPNET_CLOCK_FILE="$ZN_TMP/clock" \
        "$ZN_BUILD/daytime" $args >"$ZN_TMP/$name.out" 2>"$ZN_TMP/$name.err" || status=$?
    elapsed_ms=$((($(date +%s%N) - start) / 1000000))
    problems=()
    [ "$status" = "$want_status" ] || problems+=("exit status $status, expected $want_status")
    [ "$(cat "$ZN_TMP/$name.out"; echo x)" = "$(printf '%bx' "$want_out")" ] ||
        problems+=("output $(printf '%q' "$(cat "$ZN_TMP/$name.out")")")
    [ ! -s "$ZN_TMP/$name.err" ] || problems+=("standard error: $(cat "$ZN_TMP/$name.err")")
    if [ -n "$want_clock" ]; then
        [ "$(cat "$ZN_TMP/clock" 2>/dev/null)" = "$want_clock" ] || problems+=("clock file not $want_clock")
    else
        [ ! -e "$ZN_TMP/clock" ] || problems+=("a clock file was written")
    fi
    [ "$(wc -l <"$ZN_TMP/requests" 2>/dev/null || echo 0)" = 1 ] ||
        problems+=("not exactly one well-formed request")
    # Refused replies are waited past; anything else ends well before the
    # time limit.
    case $want_out in
    *"timed out"*) [ "$elapsed_ms" -ge $((DELAY * 1000 - 200)) ] || problems+=("gave up after ${elapsed_ms} ms") ;;
    *) [ "$elapsed_ms" -lt $((DELAY * 1000)) ] || problems+=("took ${elapsed_ms} ms") ;;
    esac
    if [ ${#problems[@]} -eq 0 ]; then
        zn_pass "$name: daytime $args (replies: $plan)"
    else
        zn_fail "$name: daytime $args (replies: $plan): ${problems[*]}"
    fi
done
zn_finish
