# shellcheck shell=bash
# Routines for scripts that run the ZepNet programs in the lab: the demo and
# the end-to-end tests. Sourced, never run.
#
#   lab_session_begin      lock the lab, bring it up when it is not (and take
#                          it down again at the end only when it had no
#                          namespace before)
#   lab_program STATION LIMIT NAME PROGRAM ARG...
#                          run a program as pc1/pc2, standard output in
#                          $LAB_OUT/NAME.out, console in NAME.console, exit
#                          status in $LAB_STATUS (124: the time ran out)
#   lab_standin_start NAME MODE PORT [GREETING] / lab_standin_stop NAME
#                          small stand-in servers on the client's address
#                          (LAB_STANDIN_NAME); with STANDIN_TLS_CERT and
#                          STANDIN_TLS_KEY set they speak TLS (standin.py)
#   yak_*                  the yakline instances in a private tmux server

# shellcheck source=common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

LAB_BROUGHT_UP=0
LAB_OUT=""
LAB_STATUS=0
LAB_STANDINS=()
YAK_SOCKET=""

lab_build_dir() {
    local dir=${ZEPNET_BUILD:-${1:-./build}}
    (cd "$dir" 2>/dev/null && pwd) || { echo "no build directory $dir" >&2; return 1; }
}

lab_session_end() {
    local name
    yak_stop_all
    for name in "${LAB_STANDINS[@]}"; do
        lab_standin_stop "$name"
    done
    if [ "$LAB_BROUGHT_UP" = 1 ]; then
        "$LAB_DIR/down.sh" >/dev/null || true
    fi
    if [ -n "$LAB_OUT" ] && [ -d "$LAB_OUT" ] && [ "${LAB_KEEP_OUTPUT:-0}" != 1 ]; then
        rm -rf "$LAB_OUT"
    fi
}

# lab_test_begin PROGRAM: the start of an end-to-end test: sets BUILD to the
# build directory, checks that PROGRAM is built there, and begins a session.
lab_test_begin() {
    BUILD=$(lab_build_dir) || exit 1
    [ -x "$BUILD/$1" ] || { echo "FAIL - $BUILD/$1 is not built"; exit 1; }
    lab_session_begin
}

lab_session_begin() {
    lab_need_root
    lab_lock
    LAB_OUT=$(mktemp -d /tmp/zepnet-run-XXXXXX)
    trap lab_session_end EXIT
    trap "exit 129" HUP
    trap "exit 130" INT
    trap "exit 143" TERM
    if ! lab_is_up; then
        # What up.sh says goes to a log, kept only when it fails: then one
        # line tells why, and what it made is taken down again.
        local log
        log=$(mktemp "${TMPDIR:-/tmp}/zepnet-lab-up-XXXXXX.log")
        # A lab that is there but short of a server (one started by an
        # older checkout) is completed, and stays up for whoever runs it.
        lab_ns_exists "$LAB_NS" || LAB_BROUGHT_UP=1
        if ! "$LAB_DIR/up.sh" >"$log" 2>&1; then
            local reason
            reason=$(grep -v '^[[:space:]]*$' "$log" | tail -n 1)
            lab_die "the lab cannot come up: ${reason:-up.sh failed without a word} (log: $log)"
        fi
        rm -f "$log"
    fi
}

# lab_program STATION LIMIT NAME PROGRAM ARG...: see above. Standard input
# is empty. Extra variables for the program can be given in LAB_PROGRAM_ENV
# (an array of NAME=VALUE words) and a working directory in LAB_PROGRAM_DIR.
lab_program() {
    local station=$1 limit=$2 name=$3
    shift 3
    : >"$LAB_OUT/$name.console"
    LAB_STATUS=0
    (
        cd "${LAB_PROGRAM_DIR:-$LAB_OUT}"
        exec timeout -k 2 "$limit" "$LAB_DIR/run_on.sh" "$station" \
            env ZEPNET_CONSOLE="$LAB_OUT/$name.console" "${LAB_PROGRAM_ENV[@]}" "$@" \
            </dev/null >"$LAB_OUT/$name.out" 2>"$LAB_OUT/$name.err" 9>&-
    ) || LAB_STATUS=$?
}

# lab_show NAME [KIND...]: shows what a program wrote (by default its
# output, console and errors), for a failure report.
lab_show() {
    local name=$1 kind kinds=(out console err)
    [ $# -gt 1 ] && kinds=("${@:2}")
    for kind in "${kinds[@]}"; do
        if [ -s "$LAB_OUT/$name.$kind" ]; then
            echo "    --- $name: $kind"
            head -c 3000 "$LAB_OUT/$name.$kind" | cat -A | sed 's/^/    | /' | head -60
        fi
    done
}

# ------------------------------------------------------------ stand-ins
lab_standin_start() {
    local name=$1 mode=$2 port=$3 greeting=${4:-} i
    mkdir -p "$LAB_STATE/standin"
    # Started directly (not through a function) so that $! is the server.
    ip netns exec "$LAB_CLIENT_NS" "$LAB_PYTHON" "$LAB_DIR/standin.py" "$mode" \
        "$LAB_CLIENT_ADDR" "$port" "$greeting" >"$LAB_OUT/standin-$name.log" 2>&1 9>&- &
    echo $! >"$LAB_STATE/standin/$name.pid"
    LAB_STANDINS+=("$name")
    for i in $(seq 50); do
        lab_client_exec ss -Htln "sport = :$port" | grep -q . && return 0
        sleep 0.1
    done
    echo "stand-in $name did not start listening on port $port" >&2
    return 1
}

lab_standin_stop() {
    local pid
    pid=$(cat "$LAB_STATE/standin/$1.pid" 2>/dev/null) || return 0
    lab_stop "$LAB_STATE/standin/$1.pid" python3
    wait "$pid" 2>/dev/null || true
}

# ------------------------------------------------------------ yakline in tmux
# Each instance runs in its own tmux session (80 x 25, no status line, no
# alternate screen, so that the last screen stays readable after the
# program ends); the raw output of each is kept in $LAB_OUT/NAME.raw.
yak_tmux() { tmux -S "$YAK_SOCKET" "$@" 9>&-; }

# yak_start NAME STATION ARG...: starts yakline as STATION.
yak_start() {
    local name=$1 station=$2 build
    shift 2
    build=$(lab_build_dir)
    if [ -z "$YAK_SOCKET" ]; then
        YAK_SOCKET=$LAB_OUT/tmux.sock
        printf '%s\n' 'set -g status off' 'set -g default-terminal screen' \
            'set -g alternate-screen off' \
            'set -g escape-time 0' 'set -g history-limit 0' >"$LAB_OUT/tmux.conf"
    fi
    : >"$LAB_OUT/$name.console"
    rm -f "$LAB_OUT/$name.status"
    # A shell in the pane waits for the program and writes its exit status
    # to NAME.status: the test reads it there rather than from tmux. The
    # shell then idles, so that the pane keeps the program's last screen
    # until the tmux server is ended. It starts the program only once the
    # pipe into NAME.raw runs (at most 5 s), so that NAME.raw holds all the
    # program writes, even text the next screen replaces at once.
    local command raw=$LAB_OUT/$name.raw
    rm -f "$raw"
    command=$(printf '%q ' sh -c 'raw=$1; shift; i=0; while [ ! -e "$raw" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done; "$@"; echo $? >"$0"; exec sleep 900' \
        "$LAB_OUT/$name.status" "$raw" \
        "$LAB_DIR/run_on.sh" "$station" env \
        ZEPNET_CONSOLE="$LAB_OUT/$name.console" "$build/yakline" "$@")
    if yak_tmux has-session 2>/dev/null; then
        yak_tmux new-session -d -s "$name" -x 80 -y 25 "$command"
    else
        yak_tmux -f "$LAB_OUT/tmux.conf" new-session -d -s "$name" -x 80 -y 25 "$command"
    fi
    yak_tmux set-window-option -t "$name" alternate-screen off >/dev/null
    yak_tmux pipe-pane -t "$name" -o "cat >>'$LAB_OUT/$name.raw'"
}

# yak_screen NAME: the screen as text, 25 lines.
yak_screen() { yak_tmux capture-pane -p -t "$1"; }

# yak_row NAME ROW: one screen row (1 is the top), trailing blanks removed.
yak_row() { yak_screen "$1" | sed -n "$2p" | sed 's/[[:space:]]*$//'; }

# yak_wait NAME SECONDS TEXT: waits until TEXT (fixed) shows on the screen.
yak_wait() {
    local name=$1 limit=$2 text=$3 i
    for i in $(seq $((limit * 10))); do
        yak_screen "$name" | grep -qF -- "$text" && return 0
        sleep 0.1
    done
    return 1
}

# yak_wait_row NAME SECONDS ROW TEXT: waits until screen row ROW is TEXT.
yak_wait_row() {
    local name=$1 limit=$2 row=$3 text=$4 i
    for i in $(seq $((limit * 10))); do
        [ "$(yak_row "$name" "$row")" = "$text" ] && return 0
        sleep 0.1
    done
    return 1
}

# yak_keys NAME KEY...: tmux key names (Enter, Escape, BSpace, Tab) or text.
# Keys for a program that has already ended are reported, not fatal.
yak_keys() {
    local name=$1
    shift
    yak_tmux send-keys -t "$name" "$@" || echo "    (keys $* not delivered to $name)"
}

# yak_type NAME TEXT: types TEXT literally.
yak_type() {
    yak_tmux send-keys -t "$1" -l -- "$2" || echo "    (text not delivered to $1)"
}

# yak_dead NAME: true once the program has ended.
yak_dead() { [ -s "$LAB_OUT/$1.status" ]; }

# yak_wait_exit NAME SECONDS: waits for the end; prints the exit status.
yak_wait_exit() {
    local i
    for i in $(seq $(($2 * 10))); do
        if yak_dead "$1"; then
            cat "$LAB_OUT/$1.status"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# yak_bells NAME: the number of bell characters the program has written.
yak_bells() { tr -cd '\007' <"$LAB_OUT/$1.raw" 2>/dev/null | wc -c; }

# Shows an instance's screen and console, for a failure report.
yak_show() {
    echo "    --- $1: screen"
    yak_screen "$1" 2>/dev/null | sed 's/^/    | /'
    if [ -s "$LAB_OUT/$1.console" ]; then
        echo "    --- $1: console"
        head -c 2000 "$LAB_OUT/$1.console" | cat -A | sed 's/^/    | /'
    fi
}

yak_stop_all() {
    [ -n "$YAK_SOCKET" ] && [ -S "$YAK_SOCKET" ] || return 0
    yak_tmux kill-server 2>/dev/null || true
    YAK_SOCKET=""
}
