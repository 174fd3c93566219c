#!/bin/bash
# daytime's -p and -s against a scripted TIME server that always sends the
# same count of seconds: -p prints the time and writes no clock, -s writes
# the clock and prints nothing, both together write it and print it, and
# the minutes after the server (even "-30") are taken as before. The clock
# is never set: ZEPNET_CLOCK_FILE receives the time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
zn_require_root
[ -x "$ZN_BUILD/daytime" ] || { echo "FAIL - $ZN_BUILD/daytime is not built"; exit 1; }

zn_namespace dtopt
DEV=zdo0
SERVER=198.51.100.1
zn_tap "$DEV" "$SERVER/24"
zn_config "$ZN_TMP/cfg" "MY_IP = 198.51.100.2
NETMASK = 255.255.255.0"

UNIX=1796787713   # Wed Dec  9 03:41:53 2026 UTC
zn_start python3 -c '
import socket, struct, sys, time
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((sys.argv[1], 37))
server.listen(4)
server.settimeout(5)
deadline = time.monotonic() + 300
open(sys.argv[3], "w").write("listening\n")
while time.monotonic() < deadline:
    try:
        conn, _ = server.accept()
    except socket.timeout:
        continue
    conn.sendall(struct.pack("!I", int(sys.argv[2]) + 2208988800))
    conn.close()
' "$SERVER" "$UNIX" "$ZN_TMP/ready"
zn_wait_until 10 test -s "$ZN_TMP/ready" || zn_fail "the TIME server did not start"

# name | arguments | expected standard output | expected clock file ("" for none)
cases=(
    "plain|$SERVER|waiting...\rconnected \nTime set to Wed Dec 09 03:41:53 2026\n|$UNIX"
    "print|-p $SERVER|waiting...\rconnected \nTime is Wed Dec 09 03:41:53 2026\n|"
    "print-long|--print $SERVER 60|waiting...\rconnected \nTime is Wed Dec 09 04:41:53 2026\n|"
    "quiet|-s $SERVER||$UNIX"
    "quiet-long|--quiet $SERVER -30||$((UNIX - 1800))"
    "print-and-set|-p -s $SERVER|Time set to Wed Dec 09 03:41:53 2026\n|$UNIX"
    "minus-30|$SERVER -30|waiting...\rconnected \nTime set to Wed Dec 09 03:11:53 2026\n|$((UNIX - 1800))"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name args want_out want_clock <<<"$entry"
    rm -f "$ZN_TMP/clock"
    status=0
    # shellcheck disable=SC2086 # the arguments are words
    timeout 60 ip netns exec "$ZN_NS" env ZEPNET_CFG="$ZN_TMP/cfg" ZEPNET_PKTDRV="tap:$DEV" TZ=UTC \
        ZEPNET_CONSOLE="$ZN_TMP/$name.console" ZEPNET_CLOCK_FILE="$ZN_TMP/clock" \
        "$ZN_BUILD/daytime" $args >"$ZN_TMP/$name.out" 2>"$ZN_TMP/$name.err" || status=$?
    problems=()
    [ "$status" = 0 ] || problems+=("exit status $status")
    [ "$(cat "$ZN_TMP/$name.out"; echo x)" = "$(printf '%bx' "$want_out")" ] ||
        problems+=("output $(printf '%q' "$(cat "$ZN_TMP/$name.out")")")
    [ ! -s "$ZN_TMP/$name.err" ] || problems+=("standard error: $(cat "$ZN_TMP/$name.err")")
    if [ -n "$want_clock" ]; then
        [ "$(cat "$ZN_TMP/clock" 2>/dev/null)" = "$want_clock" ] || problems+=("clock file not $want_clock")
    else
        [ ! -e "$ZN_TMP/clock" ] || problems+=("a clock file was written")
    fi
    if [ ${#problems[@]} -eq 0 ]; then
        zn_pass "$name: daytime $args"
    else
        zn_fail "$name: daytime $args: ${problems[*]}"
    fi
done
zn_finish
