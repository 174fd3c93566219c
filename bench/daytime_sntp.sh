#!/usr/bin/env bash
# daytime -n against kernel-side SNTP clients, all asking the lab's chronyd
# (lab/) for the time: the latency of one exchange, as a ratio.
#
#   bench/daytime_sntp.sh
#
# Environment:
#   ZEPNET_BUILD  the build directory (default ./build)
#   RUNS          exchanges per client (default 10, at most 100)
#
# Each run is one whole program run, start-up included, timed from outside
# (wall time): `daytime -n -p` as lab station pc1 over its TAP device, and
# from the lab's client namespace `rdate -n -p` and `chronyd -Q` (the
# unpacked chronyd as a one-shot client: one sample, the offset printed, the
# clock never set). The clients take turns, so that a slow moment of the
# machine falls on all of them; each round starts with the next of them. A daytime run counts only when it printed
# the time; nothing sets any clock. Reported: best and median seconds per
# run, and daytime's ratio to each kernel client (best against best, median
# against median; below 1 is faster).
#
# Runs as root, and holds the lab's lock (lab/common.sh) while it runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lab/testing.sh"
lab_need_root

RUNS=${RUNS:-10}
[ "$RUNS" -ge 1 ] || RUNS=1
[ "$RUNS" -le 100 ] || RUNS=100
BUILD=$(lab_build_dir) || exit 2
[ -x "$BUILD/daytime" ] || { echo "no $BUILD/daytime: build it first" >&2; exit 2; }
"$BUILD/daytime" --help | grep -q -- --sntp || { echo "this daytime has no -n" >&2; exit 2; }

lab_session_begin
lab_install rdate:rdate || true
SERVER=$LAB_NTP_ADDR

# time.py OUT RESULT COMMAND...: runs COMMAND with its output in OUT and
# writes "status S seconds W" for it.
cat >"$LAB_OUT/time.py" <<'PY'
import os, subprocess, sys, time
out, result, command = sys.argv[1], sys.argv[2], sys.argv[3:]
with open(out, "wb") as o, open(os.devnull, "rb") as i:
    start = time.monotonic()
    status = subprocess.call(command, stdin=i, stdout=o, stderr=subprocess.STDOUT)
    wall = time.monotonic() - start
with open(result, "w") as r:
    r.write("status %d seconds %.4f\n" % (status, wall))
PY

field() { sed -n "s/.*$1 \([0-9.]*\).*/\1/p" "$2"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
least() { sort -g | head -1; }
ratio() {
    if [ -n "$1" ] && [ -n "$2" ] && [ "$1" != nan ] && [ "$2" != nan ]; then
        awk "BEGIN { if ($2 == 0) print \"nan\"; else printf \"%.3f\\n\", $1 / $2 }"
    else
        echo nan
    fi
}

# counted NAME PATTERN: records the run's seconds for NAME when its output
# matches PATTERN and it exited 0; else counts a failure.
declare -A failures=([daytime]=0 [rdate]=0 [chronyd]=0)
counted() {
    local name=$1 pattern=$2
    if [ "$(field status "$LAB_OUT/$name.result")" = 0 ] && grep -q -- "$pattern" "$LAB_OUT/$name.out"; then
        field seconds "$LAB_OUT/$name.result" >>"$LAB_OUT/lat.$name"
    else
        failures[$name]=$((failures[$name] + 1))
    fi
}

CHRONY_TMP=$(mktemp -d "${TMPDIR:-/tmp}/zepnet-chronyq-XXXXXX")
: >"$LAB_OUT/lat.daytime"
: >"$LAB_OUT/lat.rdate"
: >"$LAB_OUT/lat.chronyd"
run_daytime() {
    (cd "$LAB_OUT" && timeout -k 2 60 "$LAB_DIR/run_on.sh" pc1 env \
        ZEPNET_CONSOLE="$LAB_OUT/daytime.console" \
        "$LAB_PYTHON" "$LAB_OUT/time.py" "$LAB_OUT/daytime.out" "$LAB_OUT/daytime.result" \
        "$BUILD/daytime" -n -p "$SERVER" 9>&-) || true
    counted daytime "Time is "
}
run_rdate() {
    command -v rdate >/dev/null 2>&1 || return 0
    lab_client_exec timeout -k 2 60 "$LAB_PYTHON" "$LAB_OUT/time.py" "$LAB_OUT/rdate.out" \
        "$LAB_OUT/rdate.result" rdate -n -p "$SERVER" 9>&- || true
    counted rdate .
}
run_chronyd() {
    [ -x "$LAB_CHRONYD" ] || return 0
    rm -f "$CHRONY_TMP/chronyd.pid"
    lab_client_exec timeout -k 2 60 "$LAB_PYTHON" "$LAB_OUT/time.py" "$LAB_OUT/chronyd.out" \
        "$LAB_OUT/chronyd.result" "$LAB_CHRONYD" -Q -x -u root -f /dev/null \
        "pidfile $CHRONY_TMP/chronyd.pid" "cmdport 0" "bindcmdaddress /" \
        "server $SERVER iburst maxsamples 1" 9>&- || true
    counted chronyd "System clock wrong by"
}
# Each run starts with the next client in turn, so that none always comes
# right after the same other.
clients=(daytime rdate chronyd)
for run in $(seq "$RUNS"); do
    for i in 0 1 2; do
        "run_${clients[$(((run + i) % 3))]}"
    done
done
rm -rf "$CHRONY_TMP"

echo "SNTP exchange with chronyd at $SERVER, seconds per whole run ($RUNS runs each)"
printf '%-12s %9s %9s %9s\n' client best median failed
declare -A best med
for name in daytime rdate chronyd; do
    best[$name]=$(least <"$LAB_OUT/lat.$name")
    med[$name]=$(median <"$LAB_OUT/lat.$name")
    label=$name
    case $name in
    daytime) label="daytime -n" ;;
    rdate) label="rdate -n" ;;
    chronyd) label="chronyd -Q" ;;
    esac
    printf '%-12s %9s %9s %9s\n' "$label" "${best[$name]:-nan}" "${med[$name]}" "${failures[$name]}"
done
for name in rdate chronyd; do
    echo "daytime -n / ${name}: best $(ratio "${best[daytime]}" "${best[$name]}"), median $(ratio "${med[daytime]}" "${med[$name]}")"
done
