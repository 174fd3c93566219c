#!/bin/bash
# Usage: demo.sh [BUILD-DIRECTORY]   (default: $ZEPNET_BUILD, else ./build)
# The ZepNet demo: brings the lab up, then runs the three programs over the
# stack against real servers and shows what they print:
#   1. daytime asks the lab's TIME server (the clock is not touched: the time
#      it would set goes to a file, ZEPNET_CLOCK_FILE);
#   2. mailvac empties alice's mailbox on the lab's POP3 server;
#   3. two yakline instances, on the lab's two stations, talk a line each
#      way and hang up (their screens are shown as captured).
# Takes the lab down again at the end. Exit status 0 only when all succeed.
set -euo pipefail
. "$(dirname "$0")/testing.sh"

ZEPNET_BUILD=$(lab_build_dir "${1:-}") || exit 1
export ZEPNET_BUILD
for program in daytime mailvac yakline; do
    [ -x "$ZEPNET_BUILD/$program" ] || lab_die "$ZEPNET_BUILD/$program is not built"
done

RESULTS=()
FAILED=0
step_result() { # NAME OK|FAILED DETAIL
    RESULTS+=("$(printf '%-8s %-6s %s' "$1" "$2" "$3")")
    [ "$2" = OK ] || FAILED=1
}
heading() { printf '\n==== %s\n' "$*"; }
show_file() { sed 's/\r/\n/g' "$1" | sed 's/^/  | /'; }

heading "Bringing the lab up (namespace $LAB_NS, servers at $LAB_ADDR)"
lab_session_begin
"$LAB_DIR/check.sh" | sed 's/^/  /' || lab_die "the lab's servers do not answer; see $LAB_STATE"

# ---------------------------------------------------------------- daytime
heading "daytime time.zepnet.test   (station pc1, $PC1_IP on $PC1_TAP)"
LAB_PROGRAM_ENV=(ZEPNET_CLOCK_FILE="$LAB_OUT/clock")
lab_program pc1 30 daytime "$ZEPNET_BUILD/daytime" time.zepnet.test
unset LAB_PROGRAM_ENV
show_file "$LAB_OUT/daytime.out"
kernel_now=$(date +%s)
would_set=$(tr -dc 0-9 <"$LAB_OUT/clock" 2>/dev/null || true)
echo "  (exit status $LAB_STATUS; would set the clock to ${would_set:-nothing}, this machine says $kernel_now)"
if [ "$LAB_STATUS" = 0 ] && grep -q '^Time set to ' "$LAB_OUT/daytime.out" && [ -n "$would_set" ] &&
    [ $((would_set - kernel_now)) -le 2 ] && [ $((kernel_now - would_set)) -le 2 ]; then
    step_result daytime OK "$(grep '^Time set to ' "$LAB_OUT/daytime.out")"
else
    step_result daytime FAILED "status $LAB_STATUS, clock file '${would_set}'"
    lab_show daytime console err
fi

# ---------------------------------------------------------------- mailvac
"$LAB_DIR/reset_mailbox.sh" alice >/dev/null
waiting=$(lab_message_count alice)
heading "mailvac alice@mail.zepnet.test ********   (station pc1; $waiting messages wait)"
lab_program pc1 60 mailvac "$ZEPNET_BUILD/mailvac" alice@mail.zepnet.test "$ALICE_PASSWORD"
show_file "$LAB_OUT/mailvac.out"
left=$(lab_message_count alice)
echo "  (exit status $LAB_STATUS, which mailvac gives after any dialogue; $left messages left on the server)"
got=$(grep -c '^Getting file # ' "$LAB_OUT/mailvac.out" || true)
if [ "$LAB_STATUS" = 1 ] && [ "$left" = 0 ] && [ "$got" = "$waiting" ] &&
    ! grep -q '^ERROR: ' "$LAB_OUT/mailvac.out"; then
    step_result mailvac OK "$got messages written out and deleted on the server"
else
    step_result mailvac FAILED "status $LAB_STATUS, $got of $waiting messages fetched, $left left$(grep -m1 '^ERROR: ' "$LAB_OUT/mailvac.out" | sed 's/^/, /')"
    lab_show mailvac console err
fi

# ---------------------------------------------------------------- yakline
heading "yakline: anne answers on pc2 ($PC2_IP), bob calls anne@pc2 from pc1"
problems=()
yak_start anne pc2
yak_wait anne 10 "Waiting for an incomming call" || problems+=("anne did not wait for a call")
yak_start bob pc1 anne@pc2 bob
yak_wait anne 15 "Press any to go to TALK session." || problems+=("anne's yakline did not ring")
yak_keys anne Enter
yak_wait bob 10 "<answerring your call>" || problems+=("bob saw no answer")
yak_type bob "Hello anne, bob here on pc1."
yak_keys bob Enter
yak_wait anne 10 "     bob : Hello anne, bob here on pc1." || problems+=("anne did not get bob's line")
yak_type anne "Hi bob! Loud and clear on pc2."
yak_keys anne Enter
yak_wait bob 10 "    anne : Hi bob! Loud and clear on pc2." || problems+=("bob did not get anne's line")
yak_keys bob Escape
yak_wait bob 15 "Connection closed" || problems+=("bob's side did not close")
yak_wait anne 15 "*** OTHER PERSON CLOSED CONNECTION ***" || problems+=("anne did not see the close")
bob_status=$(yak_wait_exit bob 15) || problems+=("bob's yakline did not end")
echo "  --- anne's screen (pc2), after bob hung up:"
yak_screen anne | sed 's/^/  | /'
sleep 1.2
yak_keys anne Enter
anne_status=$(yak_wait_exit anne 15) || problems+=("anne's yakline did not end")
echo "  --- bob's screen (pc1), at the end:"
yak_screen bob | sed 's/^/  | /'
[ "${bob_status:-x}" = 0 ] && [ "${anne_status:-x}" = 0 ] ||
    problems+=("exit statuses bob ${bob_status:-none}, anne ${anne_status:-none}")
if [ ${#problems[@]} -eq 0 ]; then
    step_result yakline OK "a line each way, bob hung up with Esc, both ended with status 0"
else
    step_result yakline FAILED "$(IFS=';'; echo "${problems[*]}")"
    yak_show anne
    yak_show bob
fi
yak_stop_all

# ---------------------------------------------------------------- summary
heading "Summary"
printf '  %s\n' "${RESULTS[@]}"
if [ "$FAILED" = 0 ]; then
    echo "  All three programs worked over the ZepNet stack."
else
    echo "  Some steps failed (see above)."
fi
exit "$FAILED"
