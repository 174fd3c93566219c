#!/usr/bin/env bash
# mailvac against a kernel POP3 client, both emptying the same dovecot
# mailbox in the lab (lab/), and daytime against `rdate -p`.
#
#   bench/pop3_vs_kernel.sh [quick | COUNTxSIZE ...]
#
# Mailboxes: by default 1000x10240, 200x102400 and 1x1048576; "quick" takes
# 100x10240, 20x102400 and 1x1048576; or name your own (COUNTxSIZE, SIZE in
# bytes). Environment:
#   ZEPNET_BUILD   the build directory (default ./build)
#   ROUNDS         rounds per mailbox (default 3, at least 1)
#   LIMIT          seconds one client run may take (default 300)
#   TIME_RUNS      daytime/rdate exchanges each (default 10)
#   KERNEL_CLIENT  mpop (default) or poplib
#   TLS_ROUND      1 (default): each round also empties the mailbox over TLS
#                  (port 995); 0: plain POP3 only
#
# For every mailbox the lab's mailbox is filled once and copied aside; each
# round puts the copy back and runs mailvac (as lab station pc1, over its
# TAP device) and then the kernel client (mpop, or python's poplib when mpop
# cannot be installed or used) from the lab's client namespace. A run counts
# only when what it wrote is byte for byte what was filled and the server is
# empty afterwards. Reported: MB/s (10^6 message bytes per second of the
# whole run, start-up and login included), the ratio of mailvac to the
# kernel client (best against best, median against median), CPU seconds per
# MB of both, and the peak RSS of mailvac alone.
#
# The TLS round does the same over POP3 with TLS from the first byte (port
# 995): the kernel client (mpop with tls on, or poplib's POP3_SSL) checks
# the server's certificate against the lab's CA for its name; mailvac runs
# with --tls --cafile against that name, once `mailvac --help` lists --tls
# (until then its TLS columns stay empty).
#
# daytime (with ZEPNET_CLOCK_FILE, so the clock is never set) and `rdate -p`
# (print only) each ask the lab's inetd for the time TIME_RUNS times; the
# wall time of one whole run is the latency of one exchange.
#
# Runs as root, and holds the lab's lock (lab/common.sh) while it runs, so
# no test shares or tears down the lab meanwhile.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lab/testing.sh"
. "$LAB_DIR/mailbox_common.sh"
lab_need_root

ROUNDS=${ROUNDS:-3}
LIMIT=${LIMIT:-300}
TIME_RUNS=${TIME_RUNS:-10}
[ "$ROUNDS" -ge 1 ] || ROUNDS=1
case "${1:-}" in
    "") set -- 1000x10240 200x102400 1x1048576 ;;
    quick) set -- 100x10240 20x102400 1x1048576 ;;
esac
for box in "$@"; do
    [[ "$box" =~ ^[0-9]+x[0-9]+$ ]] || { echo "not COUNTxSIZE: $box" >&2; exit 2; }
done

BUILD=$(lab_build_dir) || exit 2
for program in mailvac daytime; do
    [ -x "$BUILD/$program" ] || { echo "no $BUILD/$program: build it first" >&2; exit 2; }
done

lab_session_begin
lab_install mpop:mpop rdate:rdate /usr/bin/time:time || true
USER_NAME=carol
PASSWORD=$CAROL_PASSWORD
SERVER_IP=$LAB_ADDR

# run.py OUT RESULT COMMAND...: runs COMMAND with standard output in OUT and
# writes "status S seconds W cpu C rss K" (rss in KiB) for it alone. The
# peak RSS comes from GNU time, which execs the command itself: measured
# from here it would include the runner's own pages, copied at the fork.
cat >"$LAB_OUT/run.py" <<'PY'
import os, resource, subprocess, sys, time
out, result, command = sys.argv[1], sys.argv[2], sys.argv[3:]
rss_file = result + ".rss"
with open(out, "wb") as o, open(os.devnull, "rb") as i:
    start = time.monotonic()
    status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", rss_file] + command,
                             stdin=i, stdout=o)
    wall = time.monotonic() - start
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
try:
    rss = int(open(rss_file).read().split()[-1])
except (OSError, ValueError, IndexError):
    rss = -1
with open(result, "w") as r:
    r.write("status %d seconds %.4f cpu %.4f rss %d\n"
            % (status, wall, usage.ru_utime + usage.ru_stime, rss))
PY

# pop_fetch.py HOST USER PASSWORD DIR [CAFILE NAME]: the fallback kernel
# client; every message into DIR/N, then QUIT. With CAFILE and NAME: TLS on
# port 995 to HOST, the certificate checked against CAFILE for NAME.
cat >"$LAB_OUT/pop_fetch.py" <<'PY'
import poplib, socket, ssl, sys
host, user, password, folder = sys.argv[1:5]
if len(sys.argv) > 6:
    class Pop3Tls(poplib.POP3_SSL):
        def _create_socket(self, timeout):
            raw = socket.create_connection((host, self.port), timeout)
            return self.context.wrap_socket(raw, server_hostname=self.host)
    context = ssl.create_default_context(cafile=sys.argv[5])
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    pop = Pop3Tls(sys.argv[6], 995, timeout=60, context=context)
else:
    pop = poplib.POP3(host, 110, timeout=60)
pop.user(user)
pop.pass_(password)
count = len(pop.list()[1])
for n in range(1, count + 1):
    lines = pop.retr(n)[1]
    with open("%s/%d" % (folder, n), "wb") as f:
        f.write(b"".join(line + b"\n" for line in lines))
    pop.dele(n)
pop.quit()
PY

# same_messages SNAPSHOT DIR: the files in DIR hold exactly the messages
# of SNAPSHOT, each byte for byte (names and order aside).
same_messages() {
    diff <(cd "$1" && for f in *; do sha256sum <"$f"; done | sort) \
        <(find "$2" -type f -exec sh -c 'sha256sum <"$1"' _ {} \; | sort) >/dev/null
}

KERNEL_CLIENT=${KERNEL_CLIENT:-mpop}
# The TLS round: the same mailboxes over TLS (port 995); mailvac takes part
# once it has --tls, the kernel client always.
VARIANTS=(plain)
[ "${TLS_ROUND:-1}" = 0 ] || VARIANTS+=(tls)
MAILVAC_TLS=0
if "$BUILD/mailvac" --help 2>&1 | grep -q -- --tls; then MAILVAC_TLS=1; fi
if ! command -v mpop >/dev/null 2>&1; then KERNEL_CLIENT=poplib; fi

# kernel_run OUTDIR RESULT VARIANT: one kernel client run into OUTDIR; with
# VARIANT tls over TLS on port 995: connected by address, the certificate
# checked against the lab's CA for the server's name.
kernel_run() {
    local dir=$1 result=$2 variant=$3 tls
    rm -rf "$dir"
    mkdir -p "$dir/new" "$dir/cur" "$dir/tmp"
    if [ "$KERNEL_CLIENT" = mpop ]; then
        if [ "$variant" = tls ]; then
            tls="tls on
tls_starttls off
tls_trust_file $LAB_TLS_DIR/ca.pem
tls_host_override $LAB_POP_TLS_NAME
port 995"
        else
            tls="tls off
port 110"
        fi
        cat >"$LAB_OUT/mpoprc" <<EOF
defaults
$tls
auth user
pipelining auto
received_header off
account bench
host $SERVER_IP
user $USER_NAME
password $PASSWORD
keep off
only_new off
uidls_file $LAB_OUT/mpop.uidls
delivery maildir $dir
EOF
        chmod 600 "$LAB_OUT/mpoprc"
        rm -f "$LAB_OUT/mpop.uidls"
        lab_client_exec timeout -k 2 "$LIMIT" "$LAB_PYTHON" "$LAB_OUT/run.py" \
            "$LAB_OUT/mpop.out" "$result" mpop -q -C "$LAB_OUT/mpoprc" bench 9>&- || true
    else
        lab_client_exec timeout -k 2 "$LIMIT" "$LAB_PYTHON" "$LAB_OUT/run.py" \
            "$LAB_OUT/poplib.out" "$result" "$LAB_PYTHON" "$LAB_OUT/pop_fetch.py" \
            "$SERVER_IP" "$USER_NAME" "$PASSWORD" "$dir/new" \
            $([ "$variant" = tls ] && echo "$LAB_TLS_DIR/ca.pem $LAB_POP_TLS_NAME") 9>&- || true
    fi
}

# mailvac_run OUT RESULT VARIANT: one mailvac run as pc1; with VARIANT tls,
# --tls to the server's name, with the lab's CA.
mailvac_run() {
    local target=("$USER_NAME@$SERVER_IP")
    [ "$3" = tls ] && target=(--tls --cafile "$LAB_TLS_DIR/ca.pem" "$USER_NAME@$LAB_POP_TLS_NAME")
    (cd "$LAB_OUT" && timeout -k 2 "$LIMIT" "$LAB_DIR/run_on.sh" pc1 env \
        ZEPNET_CONSOLE="$LAB_OUT/mailvac.console" "$LAB_PYTHON" "$LAB_OUT/run.py" "$1" "$2" \
        "$BUILD/mailvac" "${target[@]}" "$PASSWORD" 9>&-) || true
}

# restore SNAPSHOT: the mailbox holds exactly the snapshot's messages.
restore() {
    local dir
    mailbox_empty "$USER_NAME"
    dir=$(lab_maildir "$USER_NAME")
    cp -p "$1"/* "$dir/new/"
    chown "$LAB_MAIL_USER:" "$dir"/new/*
}

field() { sed -n "s/.*$1 \([0-9.]*\).*/\1/p" "$2"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
best() { sort -g | tail -1; }
# ratio A B: A / B to three places, nan when either is missing.
ratio() { if [ -n "$1" ] && [ -n "$2" ] && [ "$1" != nan ] && [ "$2" != nan ]; then calc %.3f "$1" "$2"; else echo nan; fi; }
calc() { awk "BEGIN { a = $2; b = $3; if (b == 0) print \"nan\"; else printf \"$1\\n\", a / b }"; }

# measure VARIANT ROUND: one round of one variant (plain or tls) on the
# current mailbox: mailvac (unless it cannot do the variant), then the
# kernel client; rates, CPU and RSS go to files named by variant.
measure() {
    local v=$1 round=$2 label problem detail left seconds cpu rss
    label=$([ "$v" = tls ] && echo " (TLS)" || true)
    if [ "$v" = plain ] || [ "$MAILVAC_TLS" = 1 ]; then
        restore "$snap"
        mailvac_run "$LAB_OUT/mailvac.out" "$LAB_OUT/mailvac.result" "$v"
        problem=""
        if ! detail=$("$LAB_PYTHON" "$LAB_DIR/../tests/realpeer/mailvac_expect.py" dialogue \
            "$LAB_OUT/mailvac.out" "$snap" --any-order); then problem="output: $detail"; fi
        left=$(lab_message_count "$USER_NAME")
        [ "$left" = 0 ] || problem="$problem; $left messages left on the server"
        [ -s "$LAB_OUT/mailvac.result" ] || problem="$problem; no result (time ran out?)"
        seconds=$(field seconds "$LAB_OUT/mailvac.result" 2>/dev/null || true)
        cpu=$(field cpu "$LAB_OUT/mailvac.result" 2>/dev/null || true)
        rss=$(field rss "$LAB_OUT/mailvac.result" 2>/dev/null || true)
        if [ -z "$problem" ]; then
            calc %.4f "$bytes / 1e6" "$seconds" >>"$LAB_OUT/rates.mailvac.$v"
            calc %.4f "$cpu" "$bytes / 1e6" >>"$LAB_OUT/cpu.mailvac.$v"
            echo "$rss" >>"$LAB_OUT/rss.mailvac.$v"
            echo "  round $round mailvac$label: ${seconds}s cpu ${cpu}s rss ${rss}KiB"
        else
            echo "  round $round mailvac$label: FAILED (${seconds:-?}s):$problem"
        fi
    fi
    # the kernel client; when mpop fails, python's poplib from here on
    restore "$snap"
    kernel_run "$LAB_OUT/kernel.mail" "$LAB_OUT/kernel.result" "$v"
    if [ "$KERNEL_CLIENT" = mpop ] && [ "$(field status "$LAB_OUT/kernel.result" 2>/dev/null)" != 0 ]; then
        echo "  mpop failed (see its messages above); using python's poplib from here on"
        KERNEL_CLIENT=poplib
        restore "$snap"
        kernel_run "$LAB_OUT/kernel.mail" "$LAB_OUT/kernel.result" "$v"
    fi
    problem=""
    same_messages "$snap" "$LAB_OUT/kernel.mail" || problem="messages differ from those filled"
    left=$(lab_message_count "$USER_NAME")
    [ "$left" = 0 ] || problem="$problem; $left messages left on the server"
    seconds=$(field seconds "$LAB_OUT/kernel.result" 2>/dev/null || true)
    cpu=$(field cpu "$LAB_OUT/kernel.result" 2>/dev/null || true)
    if [ -z "$problem" ]; then
        calc %.4f "$bytes / 1e6" "$seconds" >>"$LAB_OUT/rates.kernel.$v"
        calc %.4f "$cpu" "$bytes / 1e6" >>"$LAB_OUT/cpu.kernel.$v"
        echo "  round $round $KERNEL_CLIENT$label: ${seconds}s cpu ${cpu}s"
    else
        echo "  round $round $KERNEL_CLIENT$label: FAILED (${seconds:-?}s): $problem"
    fi
}

REPORT=()
for box in "$@"; do
    count=${box%x*}
    size=${box#*x}
    echo "== mailbox $count x $size bytes (client: $KERNEL_CLIENT, $ROUNDS rounds$([ "${#VARIANTS[@]}" = 1 ] || echo ', plain and TLS'))"
    mailbox_empty "$USER_NAME"
    "$LAB_DIR/fill_mailbox.sh" "$USER_NAME" "$count" "$size" >/dev/null
    snap=$LAB_OUT/snapshot-$box
    rm -rf "$snap"
    mkdir -p "$snap"
    cp -p "$(lab_maildir "$USER_NAME")"/new/* "$snap/"
    bytes=$(cat "$snap"/* | wc -c)
    for v in "${VARIANTS[@]}"; do
        for f in rates.mailvac rates.kernel cpu.mailvac cpu.kernel rss.mailvac; do
            : >"$LAB_OUT/$f.$v"
        done
    done
    for round in $(seq "$ROUNDS"); do
        for v in "${VARIANTS[@]}"; do
            measure "$v" "$round"
        done
    done
    for v in "${VARIANTS[@]}"; do
        mv_best=$(best <"$LAB_OUT/rates.mailvac.$v")
        mv_median=$(median <"$LAB_OUT/rates.mailvac.$v")
        k_best=$(best <"$LAB_OUT/rates.kernel.$v")
        k_median=$(median <"$LAB_OUT/rates.kernel.$v")
        REPORT+=("$(printf '%-16s %9s %9s %9s %9s %8s %8s %9s %9s %8s' \
            "$box$([ "$v" = tls ] && echo ' tls' || true)" \
            "${mv_best:-nan}" "${mv_median:-nan}" "${k_best:-nan}" "${k_median:-nan}" \
            "$(ratio "$mv_best" "$k_best")" "$(ratio "$mv_median" "$k_median")" \
            "$(median <"$LAB_OUT/cpu.mailvac.$v")" "$(median <"$LAB_OUT/cpu.kernel.$v")" \
            "$(best <"$LAB_OUT/rss.mailvac.$v" | grep . || echo nan)")")
    done
done
mailbox_empty "$USER_NAME"

# ------------------------------------------------------------ daytime
: >"$LAB_OUT/lat.daytime"
: >"$LAB_OUT/lat.rdate"
time_ok=1
for run in $(seq "$TIME_RUNS"); do
    rm -f "$LAB_OUT/day.clock"
    (cd "$LAB_OUT" && timeout -k 2 30 "$LAB_DIR/run_on.sh" pc1 env \
        ZEPNET_CONSOLE="$LAB_OUT/daytime.console" ZEPNET_CLOCK_FILE="$LAB_OUT/day.clock" \
        "$LAB_PYTHON" "$LAB_OUT/run.py" "$LAB_OUT/daytime.out" "$LAB_OUT/daytime.result" \
        "$BUILD/daytime" "$SERVER_IP" 9>&-) || true
    if [ -s "$LAB_OUT/day.clock" ]; then
        field seconds "$LAB_OUT/daytime.result" >>"$LAB_OUT/lat.daytime"
    else
        time_ok=0
    fi
    if command -v rdate >/dev/null 2>&1; then
        lab_client_exec timeout -k 2 30 "$LAB_PYTHON" "$LAB_OUT/run.py" "$LAB_OUT/rdate.out" \
            "$LAB_OUT/rdate.result" rdate -p "$SERVER_IP" 9>&- || true
        grep -q . "$LAB_OUT/rdate.out" && field seconds "$LAB_OUT/rdate.result" >>"$LAB_OUT/lat.rdate"
    fi
done

echo
echo "POP3: MB/s of message bytes over the whole run; kernel client: $KERNEL_CLIENT"
if [ "${#VARIANTS[@]}" -gt 1 ]; then
    echo "'tls' rows: POP3 over TLS on port 995, the certificate checked against the lab's CA for $LAB_POP_TLS_NAME"
    [ "$MAILVAC_TLS" = 1 ] || echo "(this mailvac has no --tls: its TLS columns stay empty)"
fi
printf '%-16s %9s %9s %9s %9s %8s %8s %9s %9s %8s\n' mailbox mv-best mv-med \
    k-best k-med best/b med/med mv-cpu/MB k-cpu/MB mv-rss-K
for line in "${REPORT[@]}"; do echo "$line"; done
echo
d_med=$(median <"$LAB_OUT/lat.daytime")
r_med=$(median <"$LAB_OUT/lat.rdate")
d_best=$(sort -g "$LAB_OUT/lat.daytime" | head -1)
r_best=$(sort -g "$LAB_OUT/lat.rdate" | head -1)
echo "TIME exchange, seconds per run ($TIME_RUNS runs each$([ "$time_ok" = 1 ] || echo ', some daytime runs FAILED'))"
printf '%-10s %9s %9s\n' client best median
printf '%-10s %9s %9s\n' daytime "${d_best:-nan}" "$d_med"
printf '%-10s %9s %9s\n' "rdate -p" "${r_best:-nan}" "$r_med"
echo "daytime / rdate -p: best $(calc %.3f "${d_best:-0}" "${r_best:-0}"), median $(calc %.3f "$d_med" "$r_med")"
