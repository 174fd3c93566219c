#!/bin/bash
# Checks every lab server with kernel-side clients from the client namespace
# (DNS, TIME, POP3 with and without TLS, NTP, BOOTP), so that a server fault is found before the stack
# is blamed. Brings the lab up first when it is not running.
set -euo pipefail
. "$(dirname "$0")/common.sh"
lab_need_root
lab_lock
lab_is_up || "$LAB_DIR/up.sh"
export LAB_ADDR LAB_DOMAIN ALICE_PASSWORD PC1_MAC PC1_IP PC2_IP LAB_CLIENT_ADDR \
    LAB_TLS_DIR LAB_POP_TLS_NAME LAB_POP_WRONG_NAME LAB_STANDIN_NAME LAB_NTP_ADDR
status=0
lab_client_exec "$LAB_PYTHON" "$LAB_DIR/check_servers.py" || status=$?
if command -v rdate >/dev/null 2>&1; then
    if out=$(lab_client_exec timeout 10 rdate -p "$LAB_ADDR" 2>&1); then
        echo "ok   rdate -p $LAB_ADDR: $out"
    else
        echo "FAIL rdate -p $LAB_ADDR: $out"
        status=$((status + 1))
    fi
fi
# The unpacked chronyd as a second NTP client: -Q only prints the offset.
if out=$(lab_chronyd_query "$LAB_NTP_ADDR" 2>&1) &&
    offset=$(grep -o 'wrong by [-0-9.]* seconds' <<<"$out"); then
    echo "ok   chronyd -Q $LAB_NTP_ADDR: clock $offset"
else
    echo "FAIL chronyd -Q $LAB_NTP_ADDR: $(tail -n 1 <<<"$out")"
    status=$((status + 1))
fi
[ "$status" = 0 ] && echo "lab: every server answers" || echo "lab: $status checks failed"
exit "$status"
