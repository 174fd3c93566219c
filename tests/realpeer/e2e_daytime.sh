#!/bin/bash
# daytime end to end: the stack as lab station pc1 asks the lab's inetd
# TIME service (and stand-ins for the failure cases). The clock is never
# set: ZEPNET_CLOCK_FILE receives the time daytime would set.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
zn_require_root
. "$here/../../lab/testing.sh"

lab_test_begin daytime
export LC_ALL=C

# run_daytime NAME STATION TZ ARG...: daytime with a clock file, at most 40 s.
run_daytime() {
    local name=$1 station=$2 zone=$3
    shift 3
    rm -f "$LAB_OUT/$name.clock"
    LAB_PROGRAM_ENV=(ZEPNET_CLOCK_FILE="$LAB_OUT/$name.clock" TZ="$zone")
    lab_program "$station" 40 "$name" "$BUILD/daytime" "$@"
}

# The time text daytime prints for Unix time $1 in zone $2.
time_text() { TZ=$2 date -d "@$1" '+%a %b %d %H:%M:%S %Y'; }

# The checks of one case, on the loop's variables (name, args, zone,
# station, value) and its problems list: expect_time_set adds a problem
# unless the output is daytime's lines for setting the clock to value;
# verdict passes the case when no problem was found.
expect_time_set() {
    local expected
    expected=$(printf 'waiting...\rconnected \nTime set to %s\nx' "$(time_text "$value" "$zone")")
    [ "$(cat "$LAB_OUT/$name.out"; echo x)" = "$expected" ] ||
        problems+=("output is not waiting/connected/Time set to $(time_text "$value" "$zone")")
}

verdict() {
    if [ ${#problems[@]} -eq 0 ]; then
        zn_pass "$name: daytime $args (TZ=$zone): $(tail -n 1 "$LAB_OUT/$name.out")"
    else
        zn_fail "$name: daytime $args (TZ=$zone, $station): ${problems[*]}"
        lab_show "$name"
    fi
}

# ---------------------------------------------------------------- clock set
# name | station | zone | expected offset (s) | arguments
# (pc1-bootp is pc1 taking its address and nameserver from BOOTP)
clock_cases=(
    "plain|pc1|UTC|0|time.zepnet.test"
    "search-domain|pc1|UTC|0|time"
    "cname|pc1|UTC|0|pop.zepnet.test"
    "plus-60|pc1|UTC|3600|time.zepnet.test 60"
    "minus-30|pc1|UTC|-1800|time.zepnet.test -30"
    "fourth-word-ignored|pc1|UTC|0|time.zepnet.test 60 extra"
    "zone-EST5EDT|pc1|EST5EDT|0|time.zepnet.test"
    "zone-CET-plus-60|pc1|CET-1CEST,M3.5.0,M10.5.0/3|3600|time.zepnet.test 60"
    "by-address|pc2|UTC|0|$LAB_ADDR"
    "bootp-configured|pc1-bootp|UTC|0|time"
)
for entry in "${clock_cases[@]}"; do
    IFS='|' read -r name station zone offset args <<<"$entry"
    before=$(date +%s)
    # shellcheck disable=SC2086
    run_daytime "$name" "$station" "$zone" $args
    after=$(date +%s)
    problems=()
    [ "$LAB_STATUS" = 0 ] || problems+=("exit status $LAB_STATUS, expected 0")
    value=$(tr -dc '0-9-' <"$LAB_OUT/$name.clock" 2>/dev/null || true)
    if [ -z "$value" ]; then
        problems+=("no time in the clock file")
    else
        low=$((before + offset - 2)) high=$((after + offset + 2))
        if [ "$value" -lt "$low" ] || [ "$value" -gt "$high" ]; then
            problems+=("clock file $value not within 2 s of $((before + offset))..$((after + offset))")
        fi
        expect_time_set
    fi
    verdict
done

# ---------------------------------------------------------------- SNTP
# daytime -n against the lab's chronyd, which serves this machine's clock:
# the time daytime sets or prints is within 1 s of the host's clock.
# name | station | zone | expected offset (s) | what it prints | arguments
sntp_cases=(
    "sntp-set|pc1|UTC|0|set|-n $LAB_NTP_ADDR"
    "sntp-print|pc1|UTC|0|print|--sntp -p $LAB_NTP_ADDR"
    "sntp-quiet-minus-30|pc2|UTC|-1800|quiet|-n -s $LAB_NTP_ADDR -30"
    "sntp-by-name-zone-CET-plus-60|pc1|CET-1CEST,M3.5.0,M10.5.0/3|3600|set|-n time.zepnet.test 60"
)
for entry in "${sntp_cases[@]}"; do
    IFS='|' read -r name station zone offset prints args <<<"$entry"
    before=$(date +%s)
    # shellcheck disable=SC2086
    run_daytime "$name" "$station" "$zone" $args
    after=$(date +%s)
    low=$((before + offset - 1)) high=$((after + offset + 1))
    problems=()
    [ "$LAB_STATUS" = 0 ] || problems+=("exit status $LAB_STATUS, expected 0")
    value=$({ tr -dc '0-9-' <"$LAB_OUT/$name.clock"; } 2>/dev/null || true)
    if [ "$prints" = print ]; then
        [ -z "$value" ] || problems+=("a clock file was written")
        # The printed time is one of the seconds in the range.
        printed=""
        for ((second = low; second <= high; second++)); do
            [ "$(cat "$LAB_OUT/$name.out"; echo x)" = \
                "$(printf 'waiting...\rconnected \nTime is %s\nx' "$(time_text "$second" "$zone")")" ] &&
                printed=$second
        done
        [ -n "$printed" ] || problems+=("output is not waiting/connected/Time is within 1 s of $before..$after")
    elif [ -z "$value" ]; then
        problems+=("no time in the clock file")
    elif [ "$value" -lt "$low" ] || [ "$value" -gt "$high" ]; then
        problems+=("clock file $value not within 1 s of $((before + offset))..$((after + offset))")
    elif [ "$prints" = quiet ]; then
        [ ! -s "$LAB_OUT/$name.out" ] || problems+=("output with -s")
    else
        expect_time_set
    fi
    verdict
done

# ---------------------------------------------------------------- failures
# check_failure NAME STATUS EXPECTED-OUTPUT ARG...
check_failure() {
    local name=$1 status=$2 expected=$3
    shift 3
    run_daytime "$name" pc1 UTC "$@"
    local problems=()
    [ "$LAB_STATUS" = "$status" ] || problems+=("exit status $LAB_STATUS, expected $status")
    [ "$(cat "$LAB_OUT/$name.out"; echo x)" = "$(printf '%bx' "$expected")" ] ||
        problems+=("output differs from $(printf '%q' "$(printf '%b' "$expected")")")
    [ ! -e "$LAB_OUT/$name.clock" ] || problems+=("a clock file was written")
    if [ ${#problems[@]} -eq 0 ]; then
        zn_pass "$name: daytime $* -> status $status"
    else
        zn_fail "$name: daytime $*: ${problems[*]}"
        lab_show "$name"
    fi
}

unable='Unable to get the time from that host\n'
check_failure usage 3 '   DAYTIME  server  [addminutes]\n'
check_failure unresolvable 3 "Could not resolve host 'nosuch.zepnet.test'\n" nosuch.zepnet.test
# Nothing listens on port 37 of the client namespace: the kernel resets.
check_failure refused 1 "waiting...\r\nConnection timed out!$unable" "$LAB_CLIENT_ADDR"
# A server that accepts and closes without sending the time.
lab_standin_start time-close close 37
check_failure closes-without-sending 1 "waiting...\rconnected \n$unable" "$LAB_CLIENT_ADDR"
lab_standin_stop time-close
# Nothing serves NTP there either: the kernel's port-unreachable ends the
# wait at once.
check_failure sntp-unreachable 1 "waiting...\r\nConnection timed out!$unable" -n "$LAB_CLIENT_ADDR"

zn_finish
