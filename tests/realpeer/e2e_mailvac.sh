#!/bin/bash
# mailvac end to end: the stack as lab station pc1 empties mailboxes on the
# lab's dovecot POP3 server (and talks to a stand-in that hangs up).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
zn_require_root
. "$here/../../lab/testing.sh"

lab_test_begin mailvac
DOVECOT_LOG=$LAB_STATE/dovecot/dovecot.log
SERVER=mail.zepnet.test

. "$here/lab_mailvac.sh"

# empty_case NAME USER PASSWORD LIMIT [--allow-split]: mailvac empties the
# mailbox as it is now; every message must appear line for line and be
# gone from the server afterwards, and the session must end with QUIT.
empty_case() {
    local name=$1 user=$2 password=$3 limit=$4 split=${5:-} problems=() detail
    snapshot "$user"
    run_mailvac "$name" "$limit" "$user@$SERVER" "$password"
    [ "$LAB_STATUS" = 1 ] || problems+=("exit status $LAB_STATUS, expected 1")
    if detail=$("$LAB_PYTHON" "$here/mailvac_expect.py" dialogue "$LAB_OUT/$name.out" \
        "$LAB_OUT/$user.snapshot" $split); then :; else problems+=("$detail"); detail=""; fi
    [ "$(lab_message_count "$user")" = 0 ] ||
        problems+=("$(lab_message_count "$user") messages left on the server")
    grep -q "Disconnected: Logged out" "$LAB_OUT/$name.dovecot" ||
        problems+=("dovecot did not log a QUIT (Logged out)")
    verdict "$name" "$name: mailvac $user@$SERVER${detail:+ ($detail)}" "${problems[@]}"
}

# ---------------------------------------------------------------- dialogues
"$LAB_DIR/reset_mailbox.sh" alice bob carol >/dev/null
empty_case alice alice "$ALICE_PASSWORD" 60
empty_case empty-mailbox bob "$BOB_PASSWORD" 60

"$LAB_DIR/fill_mailbox.sh" carol 40 >/dev/null
empty_case many-messages carol "$CAROL_PASSWORD" 120

"$LAB_DIR/fill_mailbox.sh" carol 1 1048576 >/dev/null
empty_case one-mebibyte carol "$CAROL_PASSWORD" 180

# The password leaves the process list at once. mailvac talks to a server
# that greets and then answers nothing, so it is still running when the
# process list is looked at a second after it was first seen there; the
# server is then ended, and mailvac with it.
lab_standin_start pop-silent greet 110 "+OK stand-in POP3 server"
(
    for _ in $(seq 600); do
        for pid in $(pgrep -x mailvac); do
            if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "carol@"; then
                sleep 1
                tr '\0' ' ' <"/proc/$pid/cmdline" >"$LAB_OUT/cmdline-seen" 2>/dev/null
                lab_standin_stop pop-silent
                exit 0
            fi
        done
        sleep 0.1
    done
) 9>&- &
watcher=$!
run_mailvac password-hidden 60 "carol@$LAB_CLIENT_ADDR" "$CAROL_PASSWORD"
wait "$watcher" || true
lab_standin_stop pop-silent
if [ ! -s "$LAB_OUT/cmdline-seen" ]; then
    zn_fail "password hidden: mailvac was not seen in the process list"
elif grep -q "$CAROL_PASSWORD" "$LAB_OUT/cmdline-seen"; then
    zn_fail "password hidden: the process list shows $(cat "$LAB_OUT/cmdline-seen")"
else
    zn_pass "password hidden: the process list shows $(cat "$LAB_OUT/cmdline-seen")"
fi

# A line longer than the 512-character reply buffer, between two short ones.
long_line=$(head -c 600 /dev/zero | tr '\0' 'x' | sed 's/x\{10\}/0123456789/g')
printf 'From: Lab <lab@zepnet.test>\nSubject: long line\n\nbefore\n%s\nafter\n' "$long_line" |
    "$LAB_DIR/put_message.sh" carol
empty_case line-of-600 carol "$CAROL_PASSWORD" 60 --allow-split

# ---------------------------------------------------------------- wrong password
"$LAB_DIR/reset_mailbox.sh" alice >/dev/null
run_mailvac wrong-password 60 "alice@$SERVER" not-the-password
problems=()
[ "$LAB_STATUS" = 1 ] || problems+=("exit status $LAB_STATUS, expected 1")
out=$(cat "$LAB_OUT/wrong-password.out"; echo x)
[[ "$out" == $'waiting...\r+OK '*$'\n+OK'*$'\n-ERR '*$'\n\nx' ]] ||
    problems+=("output is not greeting, USER reply, -ERR PASS reply, empty line")
grep -q "Aborted login by logging out" "$LAB_OUT/wrong-password.dovecot" ||
    problems+=("dovecot did not log a QUIT after the failed login")
[ "$(lab_message_count alice)" = 3 ] || problems+=("alice has $(lab_message_count alice) messages, not 3")
verdict wrong-password "wrong-password: -ERR, QUIT, status 1, nothing deleted" "${problems[@]}"

# ---------------------------------------------------------------- server hangs up
lab_standin_start pop-hangup greet-close 110 "+OK stand-in POP3 server"
run_mailvac hangs-up-after-greeting 60 "alice@$LAB_CLIENT_ADDR" "$ALICE_PASSWORD"
lab_standin_stop pop-hangup
problems=()
[ "$LAB_STATUS" = 1 ] || problems+=("exit status $LAB_STATUS, expected 1")
[ "$(cat "$LAB_OUT/hangs-up-after-greeting.out"; echo x)" = $'waiting...\r+OK stand-in POP3 server\n\nx' ] ||
    problems+=("output is not the greeting and an empty line (no ERROR line)")
verdict hangs-up-after-greeting "hangs-up-after-greeting: greeting, empty line, status 1" "${problems[@]}"

# ---------------------------------------------------------------- command line
# name | status | expected output | arguments
line_cases=(
    "usage|3|mailvac userid@server password\n|"
    "no-at-sign|3|missing @server part of userid: alice\n|alice $ALICE_PASSWORD"
    "unresolvable|3|Could not resolve host 'nosuch.zepnet.test'\n|alice@nosuch.zepnet.test x"
)
for entry in "${line_cases[@]}"; do
    IFS='|' read -r name status expected args <<<"$entry"
    # shellcheck disable=SC2086
    run_mailvac "$name" 60 $args
    problems=()
    [ "$LAB_STATUS" = "$status" ] || problems+=("exit status $LAB_STATUS, expected $status")
    [ "$(cat "$LAB_OUT/$name.out"; echo x)" = "$(printf '%bx' "$expected")" ] ||
        problems+=("output is not $(printf '%q' "$(printf '%b' "$expected")")")
    verdict "$name" "$name: mailvac $args -> status $status" "${problems[@]}"
done

# ---------------------------------------------------------------- trace file
"$LAB_DIR/reset_mailbox.sh" alice >/dev/null
mkdir -p "$LAB_OUT/trace-cfg" "$LAB_OUT/trace-run"
{ cat "$LAB_DIR/pc1/ZEPNET.CFG"; printf 'DEBUG.PROTO = TCP\nDEBUG.MODE = ALL\n'; } \
    >"$LAB_OUT/trace-cfg/ZEPNET.CFG"
LAB_PROGRAM_DIR=$LAB_OUT/trace-run LAB_PROGRAM_ENV=(ZEPNET_CFG="$LAB_OUT/trace-cfg")
run_mailvac trace 60 "alice@$SERVER" "$ALICE_PASSWORD"
unset LAB_PROGRAM_DIR LAB_PROGRAM_ENV
problems=()
[ "$LAB_STATUS" = 1 ] || problems+=("exit status $LAB_STATUS, expected 1")
if [ ! -s "$LAB_OUT/trace-run/ZEPNET.DBG" ]; then
    problems+=("no trace file ZEPNET.DBG")
elif ! detail=$("$LAB_PYTHON" "$here/mailvac_expect.py" trace "$LAB_OUT/trace-run/ZEPNET.DBG" \
    "$ALICE_PASSWORD" "USER alice"); then
    problems+=("$detail")
fi
verdict trace "trace: ZEPNET.DBG with DEBUG.PROTO = TCP, DEBUG.MODE = ALL (${detail:-}) without the password" \
    "${problems[@]}"

zn_finish
