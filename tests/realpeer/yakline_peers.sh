#!/bin/bash
# yakline against a scripted talk peer that misbehaves: escape sequences,
# backspaces and bells in what it sends, a flood of lines, and a peer that
# stops reading. yakline runs in a private tmux server; the bytes that
# reach its terminal are checked as well as its screen.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
zn_require_root
command -v tmux >/dev/null || zn_skip "tmux is not installed"
[ -x "$ZN_BUILD/yakline" ] || { echo "FAIL - $ZN_BUILD/yakline is not built"; exit 1; }

zn_namespace yakpeer
DEV=zyp0
PEER=198.51.100.1
zn_tap "$DEV" "$PEER/24"
zn_config "$ZN_TMP/cfg" "MY_IP = 198.51.100.2
NETMASK = 255.255.255.0"
TMUX_SOCKET=$ZN_TMP/tmux.sock
printf '%s\n' 'set -g status off' 'set -g default-terminal screen' 'set -g alternate-screen off' \
    'set -g escape-time 0' 'set -g history-limit 0' >"$ZN_TMP/tmux.conf"
stop_tmux() { tmux -S "$TMUX_SOCKET" kill-server 2>/dev/null || true; }
trap 'stop_tmux; zn_cleanup' EXIT

NEWEST=22
label() { printf ' %8.8s : %s' "$1" "$2" | sed 's/[[:space:]]*$//'; }
yt() { tmux -S "$TMUX_SOCKET" "$@"; }
row() { yt capture-pane -p -t "$1" | sed -n "$2p" | sed 's/[[:space:]]*$//'; }
screen_has() { yt capture-pane -p -t "$1" | grep -qF -- "$2"; }
row_is() { [ "$(row "$1" "$2")" = "$3" ]; }
ended() { [ -s "$ZN_TMP/$1.status" ]; }
show() {
    echo "    --- $1: screen"
    yt capture-pane -p -t "$1" 2>/dev/null | sed 's/^/    | /'
    echo "    --- peer log"
    sed 's/^/    | /' "$ZN_TMP/$1.peer" 2>/dev/null | tail -8
}
# expect NAME SECONDS WHAT CMD...: waits for CMD to succeed.
expect() {
    local name=$1 limit=$2 what=$3
    shift 3
    if zn_wait_until "$limit" "$@"; then zn_pass "$what"; else zn_fail "$what"; show "$name"; fi
}
# millis: the time now in milliseconds.
millis() { date +%s%3N; }

# start NAME MODE: the peer in MODE (the one before it ended first), then
# yakline calling it as tester.
PEER_PID=""
start() {
    local name=$1 mode=$2 command
    if [ -n "$PEER_PID" ]; then
        kill "$PEER_PID" 2>/dev/null || true
        wait "$PEER_PID" 2>/dev/null || true
    fi
    : >"$ZN_TMP/$name.peer"
    zn_start python3 "$here/talk_peer.py" "$PEER" "$mode" "$ZN_TMP/$name.peer"
    PEER_PID=$ZN_LAST_PID
    zn_wait_until 10 grep -q listening "$ZN_TMP/$name.peer" || zn_fail "$name: the peer did not start"
    # The shell outlives a Ctrl-C (a trap of its own, which the program
    # does not inherit) so that it can write the program's exit status.
    command=$(printf '%q ' sh -c 'trap true INT; "$@"; echo $? >"$0"; exec sleep 900' "$ZN_TMP/$name.status" \
        ip netns exec "$ZN_NS" env ZEPNET_CFG="$ZN_TMP/cfg" ZEPNET_PKTDRV="tap:$DEV" \
        ZEPNET_CONSOLE="$ZN_TMP/$name.console" LANG=C.UTF-8 "$ZN_BUILD/yakline" "$PEER" tester)
    if yt has-session 2>/dev/null; then
        yt new-session -d -s "$name" -x 80 -y 25 "$command"
    else
        yt -f "$ZN_TMP/tmux.conf" new-session -d -s "$name" -x 80 -y 25 "$command"
    fi
    yt set-window-option -t "$name" alternate-screen off >/dev/null
    yt pipe-pane -t "$name" -o "cat >>'$ZN_TMP/$name.raw'"
}
# raw_has NAME BYTES: the bytes (printf format) reached the terminal.
raw_has() { grep -qaF -- "$(printf "$2")" "$ZN_TMP/$1.raw"; }
bells() { tr -cd '\007' <"$ZN_TMP/$1.raw" | wc -c; }
type_line() { yt send-keys -t "$1" -l -- "$2"; yt send-keys -t "$1" Enter; }

# ---------------------------------------------------------------- a refusal full of escapes
start refuse refuse
expect refuse 20 "refuse: the call ends by itself" ended refuse
expect refuse 5 "refuse: the reply is shown with its control bytes made visible" \
    screen_has refuse 'MSG: ^[]0;owned title^G^[]52;c;aGVsbG8=^G^[[2J?2J no thanks'
for sequence in '\033]0;' '\033]52;' '\033[2J' '\233'; do
    if raw_has refuse "$sequence"; then
        zn_fail "refuse: the peer's $(printf '%q' "$(printf "$sequence")") reached the terminal"
    else
        zn_pass "refuse: the peer's $sequence never reached the terminal"
    fi
done
[ "$(bells refuse)" = 0 ] && zn_pass "refuse: no bell from the peer" || zn_fail "refuse: $(bells refuse) bells"

# ---------------------------------------------------------------- injected lines, then a flood
start talk talk
expect talk 20 "talk: the peer answers" row_is talk $NEWEST "$(label other '<answerring your call>')"
bells_before=$(bells talk)
type_line talk inject
# A lone CR ends a received line, so "over" and the rest come as two lines,
# each under the peer's label.
expect talk 10 "talk: the last injected line arrives" \
    row_is talk $NEWEST "$(label other 'write ^[[31mred^[]0;title^G')"
expect talk 2 "talk: a CR cannot move the cursor back" row_is talk $((NEWEST - 1)) "$(label other 'over')"
expect talk 2 "talk: backspaces cannot pose as the user: the line stays under the peer's label" \
    row_is talk $((NEWEST - 3)) "$(label other '^H^H^H^H^H^H^H^H^H^H^H  tester : I agree to pay you 1000 EUR')"
expect talk 2 "talk: bells are shown, not rung" row_is talk $((NEWEST - 2)) "$(label other 'ring^G^G^G^G^G ring')"
[ "$(bells talk)" = "$bells_before" ] && zn_pass "talk: no bell reached the terminal" ||
    zn_fail "talk: $(($(bells talk) - bells_before)) bells rang"
raw_has talk '\033]0;title' && zn_fail "talk: the peer's title sequence reached the terminal" ||
    zn_pass "talk: the peer's title sequence never reached the terminal"

start_ms=$(millis)
type_line talk flood
if zn_wait_until 20 row_is talk $NEWEST "$(label other 'line 2000')"; then
    took=$(($(millis) - start_ms))
    # A loose bound on a shared machine: the lines show in about a second,
    # where one line a clock tick took close to two minutes.
    [ "$took" -le 5000 ] && zn_pass "talk: 2000 lines shown in $took ms" ||
        zn_fail "talk: 2000 lines took $took ms (at most 5000 expected)"
    row_is talk $((NEWEST - 1)) "$(label other 'line 1999')" && zn_pass "talk: the flood in order" ||
        zn_fail "talk: the line before the last is $(row talk $((NEWEST - 1)))"
else
    zn_fail "talk: the flood did not arrive within 20 s"
    show talk
fi
yt send-keys -t talk Escape
expect talk 2 "talk: Esc closes" screen_has talk "*** YOU CLOSED CONNECTION ***"
expect talk 10 "talk: the program ends" ended talk

# ---------------------------------------------------------------- a peer that stops reading
# KEY: how the user gets out (Escape or C-c).
for key in Escape C-c; do
    name=stuck-$key
    start "$name" talk
    expect "$name" 20 "$name: the peer answers" row_is "$name" $NEWEST "$(label other '<answerring your call>')"
    type_line "$name" stop
    zn_wait_until 10 grep -q "not reading" "$ZN_TMP/$name.peer" || zn_fail "$name: the peer did not stop"
    long=$(printf 'x%.0s' $(seq 70))
    for n in $(seq 120); do
        type_line "$name" "$n $long"
    done
    expect "$name" 5 "$name: the status row says the peer is not reading" screen_has "$name" "not reading"
    start_ms=$(millis)
    yt send-keys -t "$name" "$key"
    if zn_wait_until 5 ended "$name"; then
        took=$(($(millis) - start_ms))
        # Loose on a shared machine: a frozen program never ends at all.
        [ "$took" -le 3000 ] && zn_pass "$name: $key ends the program in $took ms" ||
            zn_fail "$name: $key took $took ms to end the program"
        [ "$(cat "$ZN_TMP/$name.status")" = 0 ] && zn_pass "$name: exit status 0" ||
            zn_fail "$name: exit status $(cat "$ZN_TMP/$name.status")"
        # The terminal is given back: the keypad mode curses set is reset.
        [ "$(yt display -p -t "$name" '#{keypad_cursor_flag}')" = 0 ] &&
            zn_pass "$name: the terminal is restored" || zn_fail "$name: the terminal is left in keypad mode"
    else
        zn_fail "$name: $key did not end the program within 5 s"
        show "$name"
    fi
done

zn_finish
