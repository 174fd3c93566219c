#!/bin/bash
# mailvac against a scripted POP3 server whose messages hold lone CRs,
# lone LFs and zero bytes in front of a dot line and of text that looks
# like a reply. Every message must reach standard output whole, byte for
# byte, and the server must count a DELE only for messages that arrived
# whole; the output must be the same with and without PIPELINING.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
zn_require_root
[ -x "$ZN_BUILD/mailvac" ] || { echo "FAIL - $ZN_BUILD/mailvac is not built"; exit 1; }

zn_namespace popx
DEV=zpx0
SERVER=198.51.100.1
zn_tap "$DEV" "$SERVER/24"
zn_config "$ZN_TMP/cfg" "MY_IP = 198.51.100.2
NETMASK = 255.255.255.0"

# The mailbox, as the messages stand on the wire.
mkdir -p "$ZN_TMP/mailbox"
tail=$'+OK fake reply\r\nsecret tail\r\n'
printf 'Subject: cr\r\n\r\nhello\r.\r\n%s' "$tail" >"$ZN_TMP/mailbox/1"
printf 'Subject: lf\r\n\r\nhello\n.\r\n%s' "$tail" >"$ZN_TMP/mailbox/2"
printf 'Subject: crlf-nul\r\n\r\nhello\r\n\0.\r\n%s' "$tail" >"$ZN_TMP/mailbox/3"
printf 'Subject: cr-nul\r\n\r\nhello\r\0.\r\n%s' "$tail" >"$ZN_TMP/mailbox/4"
python3 -c '
import sys
lines = b"".join(b"line %d %s\r\n" % (i, b"-" * 60) for i in range(16000))
sys.stdout.buffer.write(b"Subject: big\r\n\r\n" + lines)' >"$ZN_TMP/mailbox/5"
printf 'Subject: last\r\n\r\nthe end\r\n' >"$ZN_TMP/mailbox/6"

# What mailvac must write for each message: its lines with CR LF as LF,
# every other byte as it is, then the dot line and the DELE reply.
python3 - "$ZN_TMP/mailbox" >"$ZN_TMP/expected-messages" <<'PYTHON'
import os, sys
box = sys.argv[1]
out = sys.stdout.buffer
for n, name in enumerate(sorted(os.listdir(box)), 1):
    data = open(os.path.join(box, name), "rb").read()
    out.write(b"Getting file # %d\n" % n + data.replace(b"\r\n", b"\n") + b".\n+OK deleted\n")
PYTHON

for mode in PIPELINING,UIDL none USER,UIDL; do
    name=${mode%%,*}
    : >"$ZN_TMP/$name.report"
    zn_start python3 "$here/pop3_peer.py" "$SERVER" "$mode" "$ZN_TMP/mailbox" "$ZN_TMP/$name.report"
    server_pid=$ZN_LAST_PID
    zn_wait_until 10 grep -q listening "$ZN_TMP/$name.report" || zn_fail "$name: the server did not start"
    status=0
    timeout 120 ip netns exec "$ZN_NS" env ZEPNET_CFG="$ZN_TMP/cfg" ZEPNET_PKTDRV="tap:$DEV" \
        ZEPNET_CONSOLE="$ZN_TMP/$name.console" "$ZN_BUILD/mailvac" "alice@$SERVER" secret \
        >"$ZN_TMP/$name.out" 2>"$ZN_TMP/$name.err" || status=$?
    wait "$server_pid" 2>/dev/null || true
    [ "$status" = 1 ] && zn_pass "$name: exit status 1" || zn_fail "$name: exit status $status"

    # The messages that arrived whole, and the DELEs the server counted.
    whole=$(python3 - "$ZN_TMP/$name.out" "$ZN_TMP/expected-messages" <<'PYTHON'
import sys
out = open(sys.argv[1], "rb").read()
expected = open(sys.argv[2], "rb").read().split(b"Getting file # ")[1:]
print(" ".join(str(n) for n, part in enumerate(expected, 1) if b"Getting file # " + part in out))
PYTHON
)
    deleted=$(grep '^command DELE' "$ZN_TMP/$name.report" | awk '{print $3}' | tr '\n' ' ' | sed 's/ $//')
    if [ "$whole" = "1 2 3 4 5 6" ]; then
        zn_pass "$name: all six messages arrived whole, byte for byte"
    else
        zn_fail "$name: only messages [$whole] arrived whole"
    fi
    [ "$deleted" = "$whole" ] && zn_pass "$name: DELE for exactly the messages that arrived whole ($deleted)" ||
        zn_fail "$name: DELE for [$deleted], but whole were [$whole]"
    grep -q early "$ZN_TMP/$name.report" && zn_fail "$name: $(grep early "$ZN_TMP/$name.report" | head -3)" ||
        zn_pass "$name: no DELE before its message was sent whole"
    grep -q '^command QUIT' "$ZN_TMP/$name.report" && zn_pass "$name: QUIT at the end" ||
        zn_fail "$name: no QUIT"
done

grep -q '^command LIST$' "$ZN_TMP/PIPELINING.report" && ! grep -q '^command LIST [0-9]' "$ZN_TMP/PIPELINING.report" &&
    zn_pass "PIPELINING: the sizes come from one LIST" || zn_fail "PIPELINING: LIST was sent per message"
cmp -s "$ZN_TMP/PIPELINING.out" "$ZN_TMP/none.out" && cmp -s "$ZN_TMP/none.out" "$ZN_TMP/USER.out" &&
    zn_pass "the output is byte-identical with and without PIPELINING" ||
    zn_fail "the output differs between the modes"

zn_finish
