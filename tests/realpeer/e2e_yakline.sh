#!/bin/bash
# yakline end to end: two instances, each in its own tmux session, one on
# each TAP device of the lab (pc2 answers, pc1 calls), talking through two
# copies of the stack; then a call to a kernel-side service on port 23.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
zn_require_root
. "$here/../../lab/testing.sh"

lab_test_begin yakline

# The message area's newest line is screen row 22; typing is on row 25.
NEWEST=22
# label NAME TEXT: a shown line as it reads on the screen (column 1 is the
# frame, the name right-aligned in 8 columns and cut at 8).
label() { printf ' %8.8s : %s' "$1" "$2" | sed 's/[[:space:]]*$//'; }

# expect_row INSTANCE ROW TEXT WHAT: waits up to 10 s for the row.
expect_row() {
    if yak_wait_row "$1" 10 "$2" "$3"; then
        zn_pass "$4"
    else
        zn_fail "$4: row $2 of $1 is $(printf '%q' "$(yak_row "$1" "$2")"), expected $(printf '%q' "$3")"
        yak_show "$1"
    fi
}

# expect_text INSTANCE TEXT WHAT: waits up to 15 s for TEXT on the screen.
expect_text() {
    if yak_wait "$1" 15 "$2"; then
        zn_pass "$3"
    else
        zn_fail "$3: $(printf '%q' "$2") not on the screen of $1"
        yak_show "$1"
    fi
}

# expect_shown INSTANCE TEXT WHAT: waits up to 15 s for TEXT in all the
# program has written, for text that the next screen may replace at once
# (the handshake takes only milliseconds).
expect_shown() {
    local i
    for i in $(seq 150); do
        if grep -qF -- "$2" "$LAB_OUT/$1.raw" 2>/dev/null; then
            zn_pass "$3"
            return 0
        fi
        sleep 0.1
    done
    zn_fail "$3: $(printf '%q' "$2") never written by $1"
    yak_show "$1"
}

# expect_exit INSTANCE STATUS WHAT: waits up to 20 s for the program's end.
expect_exit() {
    local status
    if status=$(yak_wait_exit "$1" 20) && [ "$status" = "$2" ]; then
        zn_pass "$3"
    else
        zn_fail "$3: status ${status:-none (still running)}, expected $2"
        yak_show "$1"
    fi
}

# send_line INSTANCE TEXT: types TEXT and Enter.
send_line() {
    [ -n "$2" ] && yak_type "$1" "$2"
    yak_keys "$1" Enter
}

# start_answerer NAME: yakline without arguments on pc2, waiting for a call.
start_answerer() {
    yak_start "$1" pc2
    expect_text "$1" "Waiting for an incomming call" "answerer $1 waits for a call"
    expect_text "$1" "(My address is [$PC2_IP]" "answerer $1 shows its address"
}

# ---------------------------------------------------------------- call 1
# pc1 calls anne@pc2 as christopher; lines both ways; the caller hangs up.
start_answerer ans1
yak_start call1 pc1 anne@pc2 christopher
expect_shown call1 "Using 'christopher' as local userid" "caller shows the user id it was given"
expect_row call1 $NEWEST "$(label anne '< remote user has not answerred yet, waiting...>')" \
    "caller waits for anne to answer"
expect_text ans1 "Press any to go to TALK session." "answerer rings after the handshake"
bells_at_ring=$(yak_bells ans1)
sleep 3
bells=$(($(yak_bells ans1) - bells_at_ring))
if [ "$bells" -ge 2 ] && [ "$bells" -le 5 ]; then
    zn_pass "the ring: $bells bells in 3 s while waiting for a key"
else
    zn_fail "the ring: $bells bells in 3 s (about one a second expected)"
fi
yak_keys ans1 y
expect_row ans1 $NEWEST "$(label christop connected)" "answerer labels the caller christop (cut at 8)"
expect_row call1 $NEWEST "$(label anne '<answerring your call>')" "caller shows <answerring your call>"
expect_row call1 $((NEWEST - 1)) "$(label anne connected)" "caller shows anne connected first"
bells_after=$(yak_bells ans1)
sleep 2
[ "$(yak_bells ans1)" = "$bells_after" ] && zn_pass "the ring stops once answered" ||
    zn_fail "the answerer still rings after the key"

send_line call1 "hello anne"
expect_row ans1 $NEWEST "$(label christop 'hello anne')" "caller's line arrives at the answerer"
expect_row call1 $NEWEST "$(label christop 'hello anne')" "caller shows its own line"
send_line ans1 "hi christopher"
expect_row call1 $NEWEST "$(label anne 'hi christopher')" "answerer's line arrives labelled anne"
expect_row ans1 $NEWEST "$(label me 'hi christopher')" "answerer shows its own line labelled me"
expect_row call1 $((NEWEST - 1)) "$(label christop 'hello anne')" "the older line moved up one row"

# Backspace on the empty line changes nothing; on a typed line it takes
# the last character away. Tab is a blank.
yak_keys call1 BSpace BSpace
yak_type call1 "abx"
yak_keys call1 BSpace
yak_type call1 "c"
yak_keys call1 Tab
yak_type call1 "d"
expect_row call1 25 "abc d" "typed line after Backspace and Tab"
yak_keys call1 Enter
expect_row ans1 $NEWEST "$(label christop 'abc d')" "Backspace on an empty line sent nothing, later edits kept"
expect_row call1 25 "" "the input row is cleared after Enter"
send_line call1 ""
expect_row ans1 $NEWEST "$(label christop '')" "an empty line is sent and shown with the name"
expect_row ans1 $((NEWEST - 1)) "$(label christop 'abc d')" "the line before the empty one moved up"

yak_keys call1 Escape
expect_text call1 "*** YOU CLOSED CONNECTION ***" "Esc: the caller says it closed"
expect_text call1 "Connection closed" "Esc: the caller's closing report"
expect_exit call1 0 "the caller ends with status 0"
expect_text ans1 "*** OTHER PERSON CLOSED CONNECTION ***" "the answerer sees the other side close"
sleep 1.2 # keys typed within the first second are discarded
yak_keys ans1 q
expect_exit ans1 0 "the answerer ends with status 0 after a key"

# ---------------------------------------------------------------- call 2
# pc1 calls pc2 (no remote user id) and types its user id; the answerer
# hangs up.
start_answerer ans2
yak_start call2 pc1 pc2
expect_text call2 "Userid to assume:" "caller asks for a user id"
send_line call2 "bob"
expect_text ans2 "Press any to go to TALK session." "answerer rings for the second call"
yak_keys ans2 y
expect_row call2 $NEWEST "$(label other '<answerring your call>')" "without user@ the caller labels the other side other"
send_line ans2 "bye bob"
expect_row call2 $NEWEST "$(label other 'bye bob')" "answerer's line arrives labelled other"
send_line call2 "bye"
expect_row ans2 $NEWEST "$(label bob 'bye')" "the typed user id labels the caller's lines"
yak_keys ans2 Escape
expect_text ans2 "*** YOU CLOSED CONNECTION ***" "Esc: the answerer says it closed"
expect_text ans2 "Connection closed" "Esc: the answerer's closing report"
expect_exit ans2 0 "the answerer ends with status 0"
expect_text call2 "*** OTHER PERSON CLOSED CONNECTION ***" "the caller sees the other side close"
sleep 1.2
yak_keys call2 q
expect_exit call2 0 "the caller ends with status 0 after a key"

# ---------------------------------------------------------------- call 3
# Port 23 served by something else: a kernel-side service with a greeting.
greeting="Debian GNU/Linux 12 stand-in login service"
lab_standin_start telnet greet 23 "$greeting"
yak_start call3 pc1 "$LAB_CLIENT_ADDR" tester
expect_text call3 "Remote side did not wish to connect" "a foreign service on port 23 is refused"
expect_text call3 "MSG: $greeting" "its greeting is shown after MSG:"
expect_text call3 "Connection closed" "closing report after the refusal"
expect_exit call3 0 "the refused call ends with status 0"
lab_standin_stop telnet
grep -q "received in all b'$PC1_IP\\\\r\\\\ntester\\\\r\\\\n'" "$LAB_OUT/standin-telnet.log" &&
    zn_pass "the caller sent its address and user id first" ||
    { zn_fail "the stand-in did not receive the address and user id lines"; cat "$LAB_OUT/standin-telnet.log"; }

zn_finish
